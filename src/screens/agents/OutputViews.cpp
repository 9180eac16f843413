/*
 * Builds read-only Qt widgets from the output held by an OutputTypeModel: rows for its members,
 * and a sample of the result. Each view rereads the model in one method, called last in its
 * constructor and again on outputChanged and modelReset. addPropertyRows draws a property and
 * hands its kind to addNested, which calls addPropertyRows or addCaseRows for the level below. One
 * budget, passed by reference, runs through this recursion, so nested rows count against the same
 * limit as the top ones.
 */
#include "screens/agents/OutputViews.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "screens/agents/AgentCards.hpp"
#include "screens/agents/ExampleOutput.hpp"
#include "screens/agents/OutputTypeModel.hpp"
#include "screens/agents/PropertyKinds.hpp"
#include "ui/BreakAnywhere.hpp"
#include "ui/ClampedText.hpp"
#include "ui/CodeBlock.hpp"
#include "ui/Colors.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/SectionTitle.hpp"
#include "ui/SidewaysScroll.hpp"
#include "ui/Text.hpp"
#include "ui/WholeText.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

namespace {

// A name, a type or a description keeps this much of its text in sight however deep it lies: the
// nested part scrolls sideways rather than squeezing it further.
void keepReadable(QLabel* label, const QString& text, const QFont& font)
{
    constexpr int kReadableCharacters = 12;
    // Measured as the label cuts its text, in fractions of a pixel: a width rounded down to whole
    // pixels would cut a short name that fits ("title30" drawn as "title…").
    const QFontMetricsF metrics(font);
    // A text 41.3 pixels wide gets a minimum of 42; one wider than twelve 'm's gets only the width
    // of those twelve and may be cut beyond it.
    const double readable =
        std::min(metrics.horizontalAdvance(singleLine(text)),
                 metrics.horizontalAdvance(QString(kReadableCharacters, QLatin1Char('m'))));
    label->setMinimumWidth(static_cast<int>(std::ceil(readable)));
}

// Within its line limit, the last line shown ends in "…" when more is left; a long run without spaces
// wraps anywhere.
QLabel* descriptionLabel(const std::string& text, const MemberListLook& look)
{
    auto* label =
        new ClampedLabel(look.descriptionLines > 0 ? look.descriptionLines : ClampedText::kAllLines);
    label->setFont(look.descriptionFont);
    showWholeText(label, WholeText(text));
    keepReadable(label, qs(text), look.descriptionFont);
    setTextColor(label, Colors::secondary());
    return label;
}

// A name or a type on a member's line: cut with an ellipsis when the line is short of room, whole
// in its tooltip.
QLabel* memberText(const QString& text, const QFont& font, const QColor& color)
{
    auto* label = new ElidedLabel(text, Qt::ElideRight);
    label->setFont(font);
    setTextColor(label, color);
    label->setToolTip(plainToolTip(text));
    keepReadable(label, text, font);
    return label;
}

// Pays for one row, or tells the caller to stop. Above zero the budget buys a row; at zero the "…"
// line is added and the budget drops to -1, so outer lists that stop later add no second line.
// With a budget of 2 and five properties without members, two rows are drawn, and at i = 2 the
// line reads "… 3 more not shown".
bool spend(QVBoxLayout* column, int& budget, std::size_t remaining, const MemberListLook& look)
{
    if (budget > 0) {
        --budget;
        return true;
    }
    if (budget == 0) {
        column->addWidget(
            secondaryLabel(QStringLiteral("\u2026 %1 more not shown").arg(remaining), look.descriptionFont));
        budget = -1;
    }
    return false;
}

// Draws the members of `kind` under its property, or nothing when nestedKind finds none. It runs
// after spend has paid for that property, so the budget is still zero or more and the ruled column
// gets at least one row or the "…" line.
void addNested(QVBoxLayout* column, const wire::PropertyKind& kind, const MemberListLook& look, int& budget)
{
    // This is a copy, and the member pointers below point into it, so it has to live until the row
    // calls return.
    const auto nested = nestedKind(kind);
    if (!nested) return;
    auto* ruled = new RuledColumn(14, 1, Colors::faded(Colors::secondary(), look.ruleOpacity), 0);
    MemberListLook inner = look;
    ++inner.depth;
    if (const auto* properties = nested->objectProperties()) {
        ruled->contentLayout()->setSpacing(look.listSpacing);
        addPropertyRows(ruled->contentLayout(), *properties, inner, budget);
    } else {
        ruled->contentLayout()->setSpacing(look.caseSpacing);
        // nestedKind returns only an object with properties or an enumeration with cases, so with
        // the object ruled out the cases pointer can't be null.
        addCaseRows(ruled->contentLayout(), *nested->enumerationCases(), inner, budget);
    }
    // The property's layout already leaves rowSpacing above this part, so the margin adds only the
    // rest of nestedAbove: 4 - 3 = 1 with the defaults, and 0 when rowSpacing is the larger.
    auto* space = new QVBoxLayout;
    space->setContentsMargins(
        0, look.nestedAbove - look.rowSpacing > 0 ? look.nestedAbove - look.rowSpacing : 0, 0, 0);
    // Under a top-level member the nested part scrolls sideways when the width runs out; deeper
    // lists lie in that same strip.
    if (look.depth == 0)
        space->addWidget(new SidewaysScrollArea(ruled));
    else
        space->addWidget(ruled);
    column->addLayout(space);
}

}  // namespace

QWidget* symbolLabel(const QString& symbol, const QString& text, const QFont& font, const QColor& color,
                     QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(box);
    const int size = QFontMetrics(font).height();
    icon->setPixmap(Icons::pixmap(symbol, size, color));
    row->addWidget(icon);
    QLabel* label = coloredLabel(text, font, color, box);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    return box;
}

// A property is paid for before it is drawn, and its nested members spend from the budget before
// the next property has its turn. When they use it up, the next spend returns false and ends this
// loop too.
void addPropertyRows(QVBoxLayout* column, const std::vector<wire::AgentProperty>& properties,
                     const MemberListLook& look, int& budget)
{
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (!spend(column, budget, properties.size() - i, look)) return;
        const auto& property = properties[i];
        auto* item = new QVBoxLayout;
        item->setSpacing(look.rowSpacing);
        auto* line = new QHBoxLayout;
        line->setSpacing(look.lineSpacing);
        const QString name = property.name.empty() ? look.unnamed : qs(property.name);
        line->addWidget(memberText(name, look.nameFont, Colors::primary()), 0, Qt::AlignBaseline);
        const QString type =
            qs(property.kind.typeLabel()) + (property.isOptional ? QStringLiteral("?") : QString());
        line->addWidget(memberText(type, look.typeFont, Colors::purple()), 0, Qt::AlignBaseline);
        // With a line limit the description shares the name's line and takes its spare width; with
        // 0 it goes on a row of its own below. The stretch fills the line when no description
        // does, which keeps name and type at the left.
        if (look.descriptionLines > 0 && property.description && !property.description->empty())
            line->addWidget(descriptionLabel(*property.description, look), 1, Qt::AlignBaseline);
        else
            line->addStretch(1);
        item->addLayout(line);
        if (look.descriptionLines == 0 && property.description && !property.description->empty())
            item->addWidget(descriptionLabel(*property.description, look));
        addNested(item, property.kind, look, budget);
        column->addLayout(item);
    }
}

// Cases have no members of their own, so the recursion ends here. Unlike a property's, a case's
// description stays on the name's line even when no line limit is set.
void addCaseRows(QVBoxLayout* column, const std::vector<wire::AgentEnumCase>& cases,
                 const MemberListLook& look, int& budget)
{
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!spend(column, budget, cases.size() - i, look)) return;
        const auto& enumCase = cases[i];
        auto* line = new QHBoxLayout;
        line->setSpacing(look.lineSpacing);
        line->addWidget(memberText(QStringLiteral(".") + qs(enumCase.name), look.caseFont, Colors::primary()),
                        0, Qt::AlignBaseline);
        if (enumCase.description && !enumCase.description->empty())
            line->addWidget(descriptionLabel(*enumCase.description, look), 1, Qt::AlignBaseline);
        else
            line->addStretch(1);
        column->addLayout(line);
    }
}

// ---- Summary ----

OutputDefinitionSummary::OutputDefinitionSummary(OutputTypeModel* model, QWidget* parent)
    : QWidget(parent), model_(model)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    connect(model_, &OutputTypeModel::outputChanged, this, &OutputDefinitionSummary::rebuild);
    connect(model_, &QAbstractItemModel::modelReset, this, &OutputDefinitionSummary::rebuild);
    rebuild();
}

// Clears the column and draws the current output from scratch, so no row has to be matched to the
// change that caused the call. The budget starts at 2000 each time. An object or enumeration
// without members gets a hint in place of an empty list.
void OutputDefinitionSummary::rebuild()
{
    clearLayout(column_);
    const wire::AgentOutputKind& output = model_->output();
    const QFont body = Fonts::systemFont(14);
    // descriptionLines and depth keep their default of 0: descriptions show in full below their
    // property, and these rows count as top-level, so their nested parts get the scroll strip.
    MemberListLook look;
    look.nameFont = Fonts::systemFont(14, QFont::DemiBold, true);
    look.typeFont = Fonts::systemFont(13, QFont::Normal, true);
    look.caseFont = Fonts::systemFont(14, QFont::Normal, true);
    look.descriptionFont = Fonts::systemFont(12);
    look.unnamed = tr("(unnamed)");
    int budget = 2000;
    if (const auto* cases = output.enumerationCases()) {
        if (cases->empty()) {
            column_->addWidget(symbolLabel(QStringLiteral("exclamationmark.circle"),
                                           tr("No cases yet \u2014 click Edit to add some."), body,
                                           Colors::orange(), this));
        } else {
            column_->setSpacing(look.caseSpacing);
            addCaseRows(column_, *cases, look, budget);
        }
    } else if (const auto* properties = output.objectProperties()) {
        if (properties->empty()) {
            column_->addWidget(symbolLabel(QStringLiteral("exclamationmark.circle"),
                                           tr("No properties yet \u2014 click Edit to add some."), body,
                                           Colors::orange(), this));
        } else {
            column_->setSpacing(look.listSpacing);
            addPropertyRows(column_, *properties, look, budget);
        }
    } else {
        column_->addWidget(symbolLabel(QStringLiteral("text.alignleft"), tr("The agent returns plain text."),
                                       body, Colors::secondary(), this));
    }
}

// The search covers the whole subtree, so nested rows are included. Icons are QLabels as well, but
// a label holding a pixmap has an empty text and is skipped.
QStringList OutputDefinitionSummary::texts() const
{
    QStringList texts;
    for (QLabel* label : findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts << withoutBreakChances(label->text());
    return texts;
}

// ---- Example ----

OutputExampleView::OutputExampleView(OutputTypeModel* model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    code_ = new CodeBlock({}, tr("Example output (JSON)"), true, this);
    textTitle_ = new SectionTitle(tr("Example output"), {}, nullptr, this);
    textSample_ =
        secondaryLabel(tr("Here is the agent's answer, as plain text."), Fonts::systemFont(14), this);
    QFont italic = textSample_->font();
    italic.setItalic(true);
    textSample_->setFont(italic);
    textSample_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    note_ = coloredLabel(tr("Sample values are made up to show the shape of the result."),
                         Fonts::systemFont(11), Colors::tertiary(), this);
    column->addWidget(code_);
    column->addWidget(textTitle_);
    column->addWidget(textSample_);
    column->addWidget(note_);
    connect(model_, &OutputTypeModel::outputChanged, this, &OutputExampleView::refresh);
    connect(model_, &QAbstractItemModel::modelReset, this, &OutputExampleView::refresh);
    refresh();
}

// A text output shows the title and the sample sentence, and an output with example JSON shows the
// code block. With neither, everything is hidden, the note included, and the hidden block keeps
// the code it was last given.
void OutputExampleView::refresh()
{
    const wire::AgentOutputKind& output = model_->output();
    const auto json = exampleOutputJSON(output);
    const bool isText = output.kind() == wire::AgentOutputKind::Kind::text;
    if (json) code_->setCode(*json);
    code_->setVisible(json.has_value());
    textTitle_->setVisible(isText);
    textSample_->setVisible(isText);
    note_->setVisible(isText || json.has_value());
}

}  // namespace lumisk::screens
