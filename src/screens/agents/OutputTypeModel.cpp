/*
 * Keeps an output type as a plain value and shows it to Qt's views as a tree. Beside the value
 * stands a mirror of nodes holding ids and rows: indexes point at nodes, and a node finds its data
 * by walking up to the root and back down the value's lists by row. An edit therefore has to
 * change the value and the mirror alike, between the matching begin and end signals. Each edit
 * checks that it is possible, calls begin() before touching the value, and ends with commit(),
 * which announces the change and, for a bound model, writes it to the AppState. Changes from
 * outside and undo steps come in through adopt().
 */
#include "screens/agents/OutputTypeModel.hpp"

#include <algorithm>

#include "ui/Text.hpp"

namespace lumisk::screens {

using wire::AgentEnumCase;
using wire::AgentOutputKind;
using wire::AgentProperty;
using wire::PropertyKind;

// One item of the mirror. Indexes carry the address of a node, so a node must not move while they
// are in use; children are held by pointer so that growing or rotating the vector leaves the
// addresses alone. `row` is both the item's row in the view and its position in the matching list
// of the value.
struct OutputTypeModel::Node {
    Node* parent = nullptr;
    Uuid id;
    bool isCase = false;
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;

    // Needed after children are erased or reordered: a stale row would make the lookups return a
    // sibling's data.
    void renumber()
    {
        for (std::size_t i = 0; i < children.size(); ++i) children[i]->row = static_cast<int>(i);
    }
};

namespace {

// Replaces the node's children with a mirror of the given list, recursing into the members of each
// property. It is a template because Node is a private type of the model, which a free function
// can't name but can deduce.
template <class Node>
void fillChildren(Node* node, const std::vector<AgentProperty>* properties,
                  const std::vector<AgentEnumCase>* cases)
{
    node->children.clear();
    if (properties) {
        for (const auto& property : *properties) {
            auto child = std::make_unique<Node>();
            child->parent = node;
            child->id = property.id;
            auto& kind = const_cast<PropertyKind&>(property.kind);  // read only
            fillChildren(child.get(), nestedProperties(kind), nestedCases(kind));
            node->children.push_back(std::move(child));
        }
    } else if (cases) {
        for (const auto& enumCase : *cases) {
            auto child = std::make_unique<Node>();
            child->parent = node;
            child->id = enumCase.id;
            child->isCase = true;
            node->children.push_back(std::move(child));
        }
    }
    node->renumber();
}

// Compares ids, order and the sort of item, but not names, flags or types. Two equal trees can
// share one mirror, so a value that differs only in such details can be swapped in without
// touching the nodes.
template <class Node>
bool sameTree(const Node& a, const Node& b)
{
    if (a.id != b.id || a.isCase != b.isCase || a.children.size() != b.children.size()) return false;
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (!sameTree(*a.children[i], *b.children[i])) return false;
    return true;
}

}  // namespace

OutputTypeModel::OutputTypeModel(model::AppState* state, Uuid agentID, Target target, QObject* parent)
    : QAbstractItemModel(parent), state_(state), agentID_(agentID), target_(target), bound_(true)
{
    if (auto value = readBinding())
        value_ = std::move(*value);
    else
        value_ = fallbackValue();
    rebuildMirror();
    const bool isTool = target_ == Target::toolOutput || target_ == Target::toolArguments;
    const model::AppState::Field watched =
        isTool ? model::AppState::Field::tools : model::AppState::Field::agents;
    connect(state, &model::AppState::changed, this, [this, watched](model::AppState::Field field) {
        // Skips the signal caused by this model's own write in commit(), where value_ already
        // holds the new state.
        if (field == watched && !writing_) syncFromBinding();
    });
}

OutputTypeModel::OutputTypeModel(AgentOutputKind draft, QObject* parent)
    : QAbstractItemModel(parent), value_(std::move(draft))
{
    rebuildMirror();
}

// Defined here because destroying the unique_ptr to Node needs the complete type, which the header
// only declares.
OutputTypeModel::~OutputTypeModel() = default;

// ---- Mirror ----

void OutputTypeModel::rebuildMirror()
{
    // This frees the old nodes, and with them the targets of existing indexes, so outside the
    // constructors it must run within a model reset.
    root_ = std::make_unique<Node>();
    fillChildren(root_.get(), value_.objectProperties(), value_.enumerationCases());
}

// An invalid index, or one of another model, gives the root, never null. Methods that need an item
// have to check isValid() themselves or rely on mutableProperty() and mutableCase(), which return
// null for the root.
OutputTypeModel::Node* OutputTypeModel::nodeOf(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this) return root_.get();
    return static_cast<Node*>(index.internalPointer());
}

QModelIndex OutputTypeModel::indexOf(const Node* node) const
{
    if (!node || node == root_.get()) return {};
    return createIndex(node->row, 0, const_cast<Node*>(node));
}

// Works together with mutableProperty(): for the item at row 2 inside the top-level property at
// row 0, the calls climb to the root, take element 0 of the output's list, then element 2 of that
// property's nested list. The pointer leads into value_ and is invalid once the list that holds it
// grows or shrinks, or value_ is replaced.
std::vector<AgentProperty>* OutputTypeModel::propertiesOf(const Node* node)
{
    if (!node || node == root_.get()) {
        auto* object = std::get_if<AgentOutputKind::Object>(&value_.value);
        return object ? &object->properties : nullptr;
    }
    AgentProperty* property = mutableProperty(node);
    return property ? nestedProperties(property->kind) : nullptr;
}

std::vector<AgentEnumCase>* OutputTypeModel::casesOf(const Node* node)
{
    if (!node || node == root_.get()) {
        auto* enumeration = std::get_if<AgentOutputKind::Enumeration>(&value_.value);
        return enumeration ? &enumeration->cases : nullptr;
    }
    AgentProperty* property = mutableProperty(node);
    return property ? nestedCases(property->kind) : nullptr;
}

AgentProperty* OutputTypeModel::mutableProperty(const Node* node)
{
    if (!node || node == root_.get() || node->isCase) return nullptr;
    auto* list = propertiesOf(node->parent);
    // The row is checked against the list, so a node without a counterpart in the value gives null
    // rather than a read past the end.
    if (!list || node->row >= static_cast<int>(list->size())) return nullptr;
    return &(*list)[static_cast<std::size_t>(node->row)];
}

AgentEnumCase* OutputTypeModel::mutableCase(const Node* node)
{
    if (!node || node == root_.get() || !node->isCase) return nullptr;
    auto* list = casesOf(node->parent);
    if (!list || node->row >= static_cast<int>(list->size())) return nullptr;
    return &(*list)[static_cast<std::size_t>(node->row)];
}

const AgentProperty* OutputTypeModel::property(const QModelIndex& index) const
{
    // The const_cast lets reading share the lookup used for editing; the result is const again, so
    // callers can't change the value behind the model's back.
    return const_cast<OutputTypeModel*>(this)->mutableProperty(nodeOf(index));
}

const AgentEnumCase* OutputTypeModel::enumCase(const QModelIndex& index) const
{
    return const_cast<OutputTypeModel*>(this)->mutableCase(nodeOf(index));
}

// ---- Nesting ----

std::size_t OutputTypeModel::memberLevel(const Node* node) const
{
    if (!node || node == root_.get()) return value_.objectProperties() ? 1 : 0;
    const AgentProperty* p = const_cast<OutputTypeModel*>(this)->mutableProperty(node);
    if (!p || screens::membersOf(p->kind) != Members::properties) return 0;
    const std::size_t own = levelOf(node);
    // An array uses up a level of its own. For a top-level property at level 1, the members of an
    // object are at level 2, but those of an array of objects are at level 3.
    return own == 0 ? 0 : own + (p->kind.arrayElement() ? 2 : 1);
}

// A property's level is that of its parent's members, so this and memberLevel() call each other up
// to the root, where an object output gives 1.
std::size_t OutputTypeModel::levelOf(const Node* node) const
{
    if (!node || node == root_.get() || node->isCase) return 0;
    return memberLevel(node->parent);
}

std::size_t OutputTypeModel::levelOf(const QModelIndex& index) const
{
    return index.isValid() ? levelOf(nodeOf(index)) : 0;
}

bool OutputTypeModel::canAddProperty(const QModelIndex& parent) const
{
    const std::size_t level = memberLevel(nodeOf(parent));
    // Level 0 means that the parent holds no properties, so it is refused before the depth is
    // tested. The test uses a plain string, a kind without members.
    return level != 0 && wire::fitsAtLevel(PropertyKind::string(), level);
}

bool OutputTypeModel::canSetBaseKind(const QModelIndex& index, BaseKind base) const
{
    const AgentProperty* p = property(index);
    return p && wire::fitsConvertedAtLevel(p->kind, base, levelOf(index));
}

bool OutputTypeModel::canSetElementBaseKind(const QModelIndex& index, BaseKind base) const
{
    const AgentProperty* p = property(index);
    // The array is one level above its element.
    return p && p->kind.arrayElement() &&
           wire::fitsConvertedAtLevel(*p->kind.arrayElement(), base, levelOf(index) + 1);
}

// ---- QAbstractItemModel ----

QModelIndex OutputTypeModel::index(int row, int column, const QModelIndex& parent) const
{
    const Node* node = nodeOf(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(node->children.size())) return {};
    return createIndex(row, 0, node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex OutputTypeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid()) return {};
    return indexOf(nodeOf(child)->parent);
}

int OutputTypeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(nodeOf(parent)->children.size());
}

int OutputTypeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant OutputTypeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    // Answered before the lookups because it applies to both sorts of item.
    if (role == IsCaseRole) return nodeOf(index)->isCase;
    if (const AgentEnumCase* c = enumCase(index)) {
        switch (role) {
            case Qt::DisplayRole:
            case Qt::EditRole:
            case NameRole:
                return ui::qs(c->name);
            case DescriptionRole:
                // A missing description and a stored empty one read the same here;
                // HasDescriptionRole tells them apart.
                return ui::qs(c->description.value_or(std::string()));
            case HasDescriptionRole:
                return c->description.has_value();
            default:
                return {};
        }
    }
    const AgentProperty* p = property(index);
    if (!p) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
        case NameRole:
            return ui::qs(p->name);
        case DescriptionRole:
            return ui::qs(p->description.value_or(std::string()));
        case HasDescriptionRole:
            return p->description.has_value();
        case IsOptionalRole:
            return p->isOptional;
        case BaseKindRole:
            return static_cast<int>(p->kind.baseKind());
        case ElementBaseKindRole:
            if (const PropertyKind* element = p->kind.arrayElement())
                return static_cast<int>(element->baseKind());
            return {};
        case TypeLabelRole:
            return ui::qs(p->kind.typeLabel());
        default:
            return {};
    }
}

bool OutputTypeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid()) return false;
    switch (role) {
        case Qt::EditRole:
        case NameRole:
            setName(index, value.toString());
            return true;
        case DescriptionRole:
            setDescription(index, value.toString());
            return true;
        case IsOptionalRole:
            setOptional(index, value.toBool());
            return true;
        case BaseKindRole:
            setBaseKind(index, static_cast<BaseKind>(value.toInt()));
            return true;
        default:
            // The element kind of an array isn't writable through a role; it has its own method,
            // setElementBaseKind().
            return false;
    }
}

Qt::ItemFlags OutputTypeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

// ---- Reading ----

Uuid OutputTypeModel::idOf(const QModelIndex& index) const
{
    return index.isValid() ? nodeOf(index)->id : Uuid();
}

QModelIndex OutputTypeModel::childWithID(const QModelIndex& parent, const Uuid& id) const
{
    const Node* node = nodeOf(parent);
    for (const auto& child : node->children)
        if (child->id == id) return indexOf(child.get());
    return {};
}

Members OutputTypeModel::membersOf(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        if (value_.objectProperties()) return Members::properties;
        if (value_.enumerationCases()) return Members::cases;
        return Members::none;
    }
    const AgentProperty* p = property(parent);
    return p ? screens::membersOf(p->kind) : Members::none;
}

// ---- Binding ----

std::optional<AgentOutputKind> OutputTypeModel::readBinding() const
{
    // state_ is null for a draft, and also once the AppState has been destroyed, since it is a
    // QPointer.
    if (!state_) return std::nullopt;
    if (target_ == Target::toolOutput || target_ == Target::toolArguments) {
        const model::ToolDefinition* tool = state_->tool(agentID_);
        if (!tool) return std::nullopt;
        // A bare list of arguments is wrapped as an object output so that the same editing code
        // serves it; commit() unwraps it again. An agent's input is treated the same way.
        if (target_ == Target::toolArguments) return AgentOutputKind::object(tool->arguments);
        return tool->output;
    }
    const model::Agent* agent = state_->agent(agentID_);
    if (!agent) return std::nullopt;
    if (target_ == Target::agentInput) return AgentOutputKind::object(agent->input);
    return agent->output;
}

AgentOutputKind OutputTypeModel::fallbackValue() const
{
    // What a missing agent or tool reads as: no fields; an agent's text output, a tool's empty object.
    return target_ == Target::agentOutput ? AgentOutputKind::text() : AgentOutputKind::object({});
}

bool OutputTypeModel::targetExists() const
{
    if (!state_) return false;
    if (target_ == Target::toolOutput || target_ == Target::toolArguments)
        return state_->tool(agentID_) != nullptr;
    return state_->agent(agentID_) != nullptr;
}

// The signal names the field but not the agent or tool, so it also arrives when another one
// changed. Comparing the values first keeps those from disturbing the views. If the target is
// gone, the model changes to the fallback value.
void OutputTypeModel::syncFromBinding()
{
    auto value = readBinding();
    if (!value) value = fallbackValue();
    if (*value == value_) return;
    adopt(std::move(*value));
}

void OutputTypeModel::adopt(AgentOutputKind value)
{
    // Ends the current run of typing, so that the next keystroke after an undo records a step of
    // its own.
    lastKey_.reset();
    Node probe;
    fillChildren(&probe, value.objectProperties(), value.enumerationCases());
    // The kinds are compared too, because different outputs can have equal trees: a text output
    // and an object without properties both have no children, yet membersOf() answers differently
    // for them, so the views need a reset.
    if (value.kind() == value_.kind() && sameTree(probe, *root_)) {
        value_ = std::move(value);
        // The mirror is kept, so indexes held by the views stay valid and only the data is read
        // again.
        announceAllData(root_.get());
    } else {
        beginResetModel();
        value_ = std::move(value);
        rebuildMirror();
        endResetModel();
    }
    emit outputChanged();
}

// Sends one range per parent, since both corners of a dataChanged range must share a parent, then
// descends into the children.
void OutputTypeModel::announceAllData(const Node* node)
{
    if (node->children.empty()) return;
    const QModelIndex parent = indexOf(node);
    emit dataChanged(index(0, 0, parent), index(static_cast<int>(node->children.size()) - 1, 0, parent));
    for (const auto& child : node->children) announceAllData(child.get());
}

// Must be called before value_ changes, because the step recorded is the value as it stands. It
// also comes last among an edit's checks: a refused edit would otherwise leave an undo step that
// changes nothing.
bool OutputTypeModel::begin(std::optional<Key> mergeKey)
{
    if (bound_) return targetExists();
    // Typing "abc" into one name field calls this three times with the same key, and only the
    // first call saves the value, so one undo removes the whole run. An edit without a key saves a
    // step each time and clears lastKey_, so typing after it starts a new one.
    if (!mergeKey || mergeKey != lastKey_) history_.push_back(value_);
    lastKey_ = mergeKey;
    return true;
}

void OutputTypeModel::commit()
{
    // Listeners hear of the change before it is written to the AppState, and should read it from
    // this model. For a draft this signal is all that happens.
    emit outputChanged();
    if (!bound_ || !state_) return;
    // Set around the update so that a change signal sent during it isn't read back as a foreign
    // change.
    writing_ = true;
    if (target_ == Target::toolOutput || target_ == Target::toolArguments)
        state_->updateTool(agentID_, [this](model::ToolDefinition& tool) {
            // The tool stores its arguments as a bare list, so value_ has to be an object output
            // for this target; readBinding() and fallbackValue() both supply one.
            if (target_ == Target::toolArguments)
                tool.arguments = *value_.objectProperties();
            else
                tool.output = value_;
        });
    else
        state_->updateAgent(agentID_, [this](model::Agent& agent) {
            if (target_ == Target::agentInput)
                agent.input = *value_.objectProperties();
            else
                agent.output = value_;
        });
    writing_ = false;
    state_->scheduleCheckpoint();
}

void OutputTypeModel::undo()
{
    // begin() records steps for drafts only, so a bound model returns here.
    if (history_.empty()) return;
    AgentOutputKind previous = std::move(history_.back());
    history_.pop_back();
    // adopt() records nothing, so the undone value is not kept and there is no redo.
    adopt(std::move(previous));
}

// ---- Edits ----

QModelIndex OutputTypeModel::addProperty(const QModelIndex& parent, const QString& name)
{
    Node* node = nodeOf(parent);
    if (!propertiesOf(node) || !canAddProperty(parent) || !begin()) return {};
    auto* list = propertiesOf(node);
    AgentProperty property;
    property.name = ui::utf8(name);
    const int row = static_cast<int>(list->size());
    // The value and the mirror both grow between the begin and end calls, so a view that reads the
    // new row on the end signal finds its node and its data in step.
    beginInsertRows(parent, row, row);
    auto child = std::make_unique<Node>();
    child->parent = node;
    // The id is copied before the property is moved into the list; it ties the node to its data.
    child->id = property.id;
    child->row = row;
    list->push_back(std::move(property));
    node->children.push_back(std::move(child));
    endInsertRows();
    commit();
    return index(row, 0, parent);
}

QModelIndex OutputTypeModel::addCase(const QModelIndex& parent, const QString& name)
{
    Node* node = nodeOf(parent);
    // Unlike for a property there is no test of the depth, because a case has no kind that could
    // nest further.
    if (!casesOf(node) || !begin()) return {};
    auto* list = casesOf(node);
    AgentEnumCase enumCase;
    enumCase.name = ui::utf8(name);
    const int row = static_cast<int>(list->size());
    beginInsertRows(parent, row, row);
    auto child = std::make_unique<Node>();
    child->parent = node;
    child->id = enumCase.id;
    child->isCase = true;
    child->row = row;
    list->push_back(std::move(enumCase));
    node->children.push_back(std::move(child));
    endInsertRows();
    commit();
    return index(row, 0, parent);
}

template <class Item>
void OutputTypeModel::removeFromList(Node* parent, std::vector<Item>& list, const Uuid& id)
{
    const QModelIndex parentIndex = indexOf(parent);
    // Runs backwards so that an erasure doesn't shift the rows still to be visited. With ids A, B,
    // A, removing A takes out row 2, then row 0, and leaves B renumbered to row 0.
    for (int row = static_cast<int>(list.size()) - 1; row >= 0; --row) {
        if (list[static_cast<std::size_t>(row)].id != id) continue;
        beginRemoveRows(parentIndex, row, row);
        list.erase(list.begin() + row);
        parent->children.erase(parent->children.begin() + row);
        parent->renumber();
        endRemoveRows();
    }
}

void OutputTypeModel::removeItem(const QModelIndex& index)
{
    if (!index.isValid()) return;
    Node* node = nodeOf(index);
    Node* parent = node->parent;
    // A copy, because removeFromList() takes the id by reference and goes on comparing with it
    // after the node has been freed.
    const Uuid id = node->id;
    if (node->isCase) {
        if (!casesOf(parent) || !begin()) return;
        removeFromList(parent, *casesOf(parent), id);
    } else {
        if (!propertiesOf(parent) || !begin()) return;
        removeFromList(parent, *propertiesOf(parent), id);
    }
    commit();
}

template <class Item>
void OutputTypeModel::moveInList(Node* node, std::vector<Item>& list, int to)
{
    Node* parent = node->parent;
    const int from = node->row;
    const QModelIndex parentIndex = indexOf(parent);
    // Qt counts the destination in rows as they are before the move, so moving down has to name
    // the row after the target: from 1 to 3 passes 4, while from 3 to 1 passes 1.
    beginMoveRows(parentIndex, from, from, parentIndex, to > from ? to + 1 : to);
    // Shifts the items between the two rows by one. With A B C D, moving row 1 to 3 gives A C D B,
    // and moving row 3 to 1 gives A D B C.
    auto rotate = [from, to](auto& items) {
        if (to > from)
            std::rotate(items.begin() + from, items.begin() + from + 1, items.begin() + to + 1);
        else
            std::rotate(items.begin() + to, items.begin() + from, items.begin() + from + 1);
    };
    // Both lists get the same rotation, since a node finds its data by row alone.
    rotate(list);
    rotate(parent->children);
    parent->renumber();
    endMoveRows();
}

void OutputTypeModel::moveItem(const QModelIndex& index, int row)
{
    if (!index.isValid()) return;
    Node* node = nodeOf(index);
    const int count = static_cast<int>(node->parent->children.size());
    const int to = std::clamp(row, 0, count - 1);
    // Leaves before begin(), so dropping an item where it already is records no undo step. It also
    // spares beginMoveRows() a move onto itself, which Qt rejects.
    if (to == node->row) return;
    if (node->isCase) {
        if (!casesOf(node->parent) || !begin()) return;
        moveInList(node, *casesOf(node->parent), to);
    } else {
        if (!propertiesOf(node->parent) || !begin()) return;
        moveInList(node, *propertiesOf(node->parent), to);
    }
    commit();
}

void OutputTypeModel::setName(const QModelIndex& index, const QString& name)
{
    Node* node = nodeOf(index);
    // The key joins the item's id and the field, so keystrokes in one name merge into one undo
    // step, while a change to another item or to the description starts a new one.
    if (!index.isValid() || !begin(Key{node->id, NameRole})) return;
    if (auto* c = mutableCase(node))
        c->name = ui::utf8(name);
    else if (auto* p = mutableProperty(node))
        p->name = ui::utf8(name);
    emit dataChanged(index, index);
    commit();
}

void OutputTypeModel::setDescription(const QModelIndex& index, const QString& text)
{
    Node* node = nodeOf(index);
    if (!index.isValid() || !begin(Key{node->id, DescriptionRole})) return;
    std::optional<std::string> description;
    // Clearing the field removes the description altogether, so HasDescriptionRole becomes false.
    if (!text.isEmpty()) description = ui::utf8(text);
    if (auto* c = mutableCase(node))
        c->description = std::move(description);
    else if (auto* p = mutableProperty(node))
        p->description = std::move(description);
    emit dataChanged(index, index);
    commit();
}

void OutputTypeModel::setOptional(const QModelIndex& index, bool isOptional)
{
    Node* node = nodeOf(index);
    AgentProperty* p = mutableProperty(node);
    // Cases and the root have no property and are ignored. There is no merge key, so each toggle
    // is an undo step of its own.
    if (!p || !begin()) return;
    mutableProperty(node)->isOptional = isOptional;
    emit dataChanged(index, index);
    commit();
}

// Applies `change` to the property's kind and updates the rows below it with as little disturbance
// as possible. The new kind is built and tested for depth first, so a refused one leaves value,
// mirror and history untouched.
void OutputTypeModel::changeKind(const QModelIndex& index,
                                 const std::function<PropertyKind(const PropertyKind&)>& change)
{
    Node* node = nodeOf(index);
    if (!mutableProperty(node)) return;
    PropertyKind kind = change(mutableProperty(node)->kind);
    if (!wire::fitsAtLevel(kind, levelOf(node)) || !begin()) return;
    AgentProperty* p = mutableProperty(node);
    Node probe;
    // sameTree() compares the ids of the two top nodes as well, so the probe has to carry the
    // property's id.
    probe.id = node->id;
    fillChildren(&probe, nestedProperties(kind), nestedCases(kind));
    if (sameTree(probe, *node)) {
        // The members are the same items in the same order, as when one kind without members
        // replaces another, so the rows stay and only their data is announced.
        p->kind = std::move(kind);
        emit dataChanged(index, index);
        announceAllData(node);
    } else {
        if (!node->children.empty()) {
            beginRemoveRows(index, 0, static_cast<int>(node->children.size()) - 1);
            node->children.clear();
            endRemoveRows();
        }
        // The kind is replaced while the property has no child rows: the old ones are already gone
        // and the new ones not yet announced, so no index can reach into a list that is being
        // exchanged.
        mutableProperty(node)->kind = std::move(kind);
        emit dataChanged(index, index);
        if (!probe.children.empty()) {
            beginInsertRows(index, 0, static_cast<int>(probe.children.size()) - 1);
            node->children = std::move(probe.children);
            // The direct children still point at the local probe, which dies at the end of this
            // block, so they are redirected before endInsertRows() lets views ask for their
            // parent. Deeper nodes already have the right parents.
            for (auto& child : node->children) child->parent = node;
            endInsertRows();
        }
    }
    commit();
}

void OutputTypeModel::setBaseKind(const QModelIndex& index, BaseKind base)
{
    changeKind(index, [base](const PropertyKind& kind) { return kind.converted(base); });
}

void OutputTypeModel::setElementBaseKind(const QModelIndex& index, BaseKind base)
{
    const AgentProperty* p = property(index);
    // The function passed below dereferences the array element, so anything but an array is turned
    // away here.
    if (!p || !p->kind.arrayElement()) return;
    changeKind(index, [base](const PropertyKind& kind) {
        // The element is converted and wrapped again, so changeKind() tests the depth of the whole
        // array, not of the element alone.
        return PropertyKind::array(kind.arrayElement()->converted(base));
    });
}

void OutputTypeModel::replaceOutput(AgentOutputKind output)
{
    if (!begin()) return;
    // Resets without comparing, even if the new value equals the old one. In a draft the whole
    // exchange is one undo step.
    beginResetModel();
    value_ = std::move(output);
    rebuildMirror();
    endResetModel();
    commit();
}

}  // namespace lumisk::screens
