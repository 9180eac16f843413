#pragma once
// One item model over an output type (or a list of typed fields), shared by every editor, summary
// and example that shows it, so an edit made in one of them shows at once in all.
//
// The tree: the top level holds the properties of an object output (or the cases of an
// enumeration output); a property holds the properties of its object kind, or the cases of its
// enumeration kind, looking through one array level. Items are known by their id; an index's
// internal pointer is a node of a mirror of the ids, which the model keeps in step with the value.
//
// Two bindings:
// - to an agent in AppState (its output, or its input fields): every edit is one write of the whole
//   value into the agent, found by id, followed by scheduleCheckpoint(), so a gesture is one step of
//   the window's undo; an edit for an agent that is gone is dropped. Changes made elsewhere (undo, a
//   sheet's save) are read back and announced: as data changes when only names and flags differ,
//   as a reset otherwise.
// - to a private draft (the editor sheet): edits change only the draft, and the model keeps an
//   undo history of its own, one step per gesture (a run of typing in one field is one step).
//
// GUI thread only.

#include <QAbstractItemModel>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"
#include "screens/agents/PropertyKinds.hpp"

namespace lumisk::screens {

class OutputTypeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        NameRole = Qt::UserRole + 1,  // QString, as typed (also the display and edit role)
        DescriptionRole,              // QString, empty when there is none
        HasDescriptionRole,           // bool
        IsOptionalRole,               // bool (properties)
        BaseKindRole,                 // int, a BaseKind (properties)
        ElementBaseKindRole,          // int, the array element's BaseKind; absent unless an array
        TypeLabelRole,                // QString, "[String]" (properties)
        IsCaseRole,                   // bool: an enumeration case, not a property
    };
    enum class Target { agentOutput, agentInput, toolOutput, toolArguments };

    // Bound to the output (or the input fields, read as an object output) of the agent with the id,
    // or to the output (or the arguments, read the same way) of the tool with the id.
    OutputTypeModel(model::AppState* state, Uuid agentID, Target target, QObject* parent = nullptr);
    // Bound to a private draft.
    explicit OutputTypeModel(wire::AgentOutputKind draft, QObject* parent = nullptr);
    ~OutputTypeModel() override;

    const wire::AgentOutputKind& output() const { return value_; }
    bool isDraft() const { return !bound_; }

    // ---- QAbstractItemModel ----
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // ---- Reading ----
    Uuid idOf(const QModelIndex& index) const;
    // The first child of `parent` with the id; invalid when there is none.
    QModelIndex childWithID(const QModelIndex& parent, const Uuid& id) const;
    // What `parent` holds (the top level: by the output's case).
    Members membersOf(const QModelIndex& parent) const;
    const wire::AgentProperty* property(const QModelIndex& index) const;
    const wire::AgentEnumCase* enumCase(const QModelIndex& index) const;
    // The level of a property's kind as wire::kMaxPropertyKindDepth counts it (1 at the top level);
    // 0 for the top level itself and for cases.
    std::size_t levelOf(const QModelIndex& index) const;

    // Whether an edit keeps every type within the nesting a project file holds: the edits below
    // refuse one that doesn't, and the editors offer none.
    bool canAddProperty(const QModelIndex& parent) const;
    bool canSetBaseKind(const QModelIndex& index, BaseKind base) const;
    bool canSetElementBaseKind(const QModelIndex& index, BaseKind base) const;

    // ---- Edits (each one gesture) ----
    // Appends a property (or a case) to `parent`'s members; invalid when `parent` holds none of
    // that sort or a property there would nest too deep. The new item has a fresh id and the given name.
    QModelIndex addProperty(const QModelIndex& parent, const QString& name);
    QModelIndex addCase(const QModelIndex& parent, const QString& name);
    // Removes every item of the index's list with the index's id.
    void removeItem(const QModelIndex& index);
    // Moves the item to `row` among its siblings (clamped).
    void moveItem(const QModelIndex& index, int row);
    void setName(const QModelIndex& index, const QString& name);
    // An empty text stores no description; anything else is stored as typed.
    void setDescription(const QModelIndex& index, const QString& text);
    void setOptional(const QModelIndex& index, bool isOptional);
    // The type picker: the property's kind becomes kind.converted(base) (when that fits).
    void setBaseKind(const QModelIndex& index, BaseKind base);
    // The element picker: an array's element becomes element.converted(base) (when that fits);
    // nothing otherwise.
    void setElementBaseKind(const QModelIndex& index, BaseKind base);
    // Replaces the whole value (a kind switch, an import, a save).
    void replaceOutput(wire::AgentOutputKind output);

    // ---- Draft undo ----
    bool canUndo() const { return !history_.empty(); }
    void undo();

signals:
    // After every change of the value, made here or read back from the document.
    void outputChanged();

private:
    struct Node;
    using Key = std::pair<Uuid, int>;  // the item and field a run of typing edits

    Node* nodeOf(const QModelIndex& index) const;
    std::size_t levelOf(const Node* node) const;
    // The level a property added to `node`'s members would have; 0 when it holds no properties.
    std::size_t memberLevel(const Node* node) const;
    QModelIndex indexOf(const Node* node) const;
    // The member lists of a node (the root when null) inside value_; null when it has none of the sort.
    std::vector<wire::AgentProperty>* propertiesOf(const Node* node);
    std::vector<wire::AgentEnumCase>* casesOf(const Node* node);
    wire::AgentProperty* mutableProperty(const Node* node);
    wire::AgentEnumCase* mutableCase(const Node* node);
    void rebuildMirror();
    void buildChildren(Node* node);
    bool sameShape(const Node* node, const wire::AgentOutputKind& value) const;
    void announceAllData(const Node* node);

    // Each edit: begin() says whether it may run (the agent exists) and records the undo step;
    // commit() writes the value through the binding.
    bool begin(std::optional<Key> mergeKey = std::nullopt);
    void commit();
    std::optional<wire::AgentOutputKind> readBinding() const;
    wire::AgentOutputKind fallbackValue() const;
    bool targetExists() const;
    void syncFromBinding();
    void adopt(wire::AgentOutputKind value);
    template <class Item>
    void removeFromList(Node* parent, std::vector<Item>& list, const Uuid& id);
    template <class Item>
    void moveInList(Node* node, std::vector<Item>& list, int to);
    void changeKind(const QModelIndex& index,
                    const std::function<wire::PropertyKind(const wire::PropertyKind&)>& change);

    QPointer<model::AppState> state_;
    Uuid agentID_;  // the agent or the tool bound to
    Target target_ = Target::agentOutput;
    wire::AgentOutputKind value_;
    std::unique_ptr<Node> root_;
    bool bound_ = false;  // bound to an agent in AppState (else a draft)
    bool writing_ = false;
    std::vector<wire::AgentOutputKind> history_;
    std::optional<Key> lastKey_;
};

}  // namespace lumisk::screens
