/*
 * Shows one project on a scrolling page of three cards and lets the user rename or reset it. Data
 * runs from the state to the widgets in refresh, which the watcher calls when the project, the
 * indexes or the selected index change. In the other direction, typing in the name field renames
 * the project directly, while the figure buttons and Reset go through bound commands. The overview
 * rows are held in rows_ by title: addRow stores them, and refresh and the lookup methods find
 * them by the same titles.
 */
#include "screens/project/ProjectView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/CommandActions.hpp"
#include "knowledge/IndexStatistics.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"
#include "ui/NameField.hpp"
#include "ui/PageHeader.hpp"
#include "ui/RelativeDate.hpp"
#include "ui/SectionCard.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::app;
using namespace lumisk::ui;

using model::AppState;
using model::AppTab;

// The state must not be null here, because the closing refresh dereferences it without a check.
ProjectView::ProjectView(AppState* state, QWidget* parent) : QScrollArea(parent), state_(state)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The figures' buttons and Reset are the registry's Go and Reset commands.
    commands_ = new CommandActions(this);
    // The binder is ready before the cards are built, since addRow and buildDangerZone bind their
    // buttons through commands_.
    commands_->setState(state_);

    auto* page = new QWidget;
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* stackHolder = new QWidget(page);
    stackHolder->setMaximumWidth(640);
    auto* stack = new QVBoxLayout(stackHolder);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(new PageHeader(QStringLiteral("shippingbox.fill"), Colors::accent(),
                                    QStringLiteral("Project"),
                                    QStringLiteral("Identity and housekeeping for this project \u2014 "
                                                   "everything here saves like any other change (") +
                                        shortcutText("Ctrl+Z") + QStringLiteral(" undoes it)."),
                                    nullptr, stackHolder));
    stack->addWidget(buildIdentity());
    stack->addWidget(buildOverview());
    stack->addWidget(buildDangerZone());
    stack->addStretch(1);
    // At most 640 wide at the leading edge; the rest of the width stays empty.
    outer->addWidget(stackHolder, 1);
    // With stretch 1 against 0 the holder grows first, and this spacer takes only what is left
    // beyond the 640 maximum. Of 968 available pixels the holder gets 640 and the spacer 328.
    outer->addStretch(0);
    setWidget(page);

    watcher_ = new model::ChangeWatcher(
        state_, {AppState::Field::project, AppState::Field::ragIndexes, AppState::Field::selectedRAGIndexID},
        [this](const model::Changes&) { refresh(); }, this);
    // Fills the page for the first time; it writes to name_ and the overview rows, so the cards
    // must exist by now.
    refresh();
}

QWidget* ProjectView::buildIdentity()
{
    auto* card = new SectionCard(QStringLiteral("Identity"), QStringLiteral("tag.fill"), Colors::accent());
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(secondaryLabel(QStringLiteral("NAME"), Fonts::labelText(), card));
    name_ = new ui::NameField(card);
    name_->setPlaceholderText(QStringLiteral("Project name"));
    // textEdited fires for the user's typing but not for setText, so when refresh writes the name
    // it does not come back here as another rename.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // state_ is a QPointer and turns null once the AppState is destroyed, which may happen
        // while the field still exists.
        if (!state_) return;
        // Kept in a named local so that it lasts through the rename below; a temporary would be
        // gone before renameProject runs.
        const auto typing = watcher_->ownEdit();
        state_->renameProject(utf8(text));  // stored as typed: not trimmed, an empty name too
    });
    column->addWidget(name_);
    card->contentLayout()->addLayout(column);
    return card;
}

// Builds one title-and-value line. With a tab in `opens` the line's holder is a flat button bound
// to that tab's Go command; without one it is a plain widget and Row::button stays null, which is
// what overviewButton then returns.
ProjectView::Row ProjectView::addRow(QLayout* layout, const QString& title, std::optional<AppTab> opens)
{
    Row row;
    QWidget* holder = nullptr;
    if (opens) {
        row.button = new QPushButton;
        row.button->setFlat(true);
        row.button->setCursor(Qt::PointingHandCursor);
        row.button->setAccessibleName(title);
        row.button->setStyleSheet(
            QStringLiteral("QPushButton { border: none; text-align: left; padding: 0px; }"));
        commands_->bindButton(row.button, CommandRegistry::goCommand(*opens));
        holder = row.button;
    } else {
        holder = new QWidget;
    }
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 3, 0, 3);
    auto* name = new QLabel(title, holder);
    name->setFont(Fonts::systemFont(13));
    line->addWidget(name);
    line->addStretch(1);
    // A count or the build's description, of any length: cut with "…" rather than widen the card.
    row.value = elidedLabel({}, Fonts::systemFont(13), Colors::secondary(), holder);
    line->addWidget(row.value);
    // A QPushButton takes its size hint from its own text and icon, not from a layout placed
    // inside it. This button has neither, so the line's height is set by hand to keep the labels
    // from being cut.
    holder->setMinimumHeight(line->sizeHint().height());
    row.widget = holder;
    layout->addWidget(holder);
    // The title is the key as well as the visible text, so it must be unique: a second row with
    // the same title would replace the first in the map, and refresh would no longer update the
    // first.
    rows_[title] = row;
    return row;
}

QWidget* ProjectView::buildOverview()
{
    auto* card =
        new SectionCard(QStringLiteral("Overview"), QStringLiteral("chart.bar.fill"), Colors::indigo());
    QVBoxLayout* column = card->contentLayout();
    addRow(column, QStringLiteral("Sources"), AppTab::sources);
    addRow(column, QStringLiteral("Chunks"), AppTab::index);
    addRow(column, QStringLiteral("Tokens"), AppTab::index);
    addRow(column, QStringLiteral("Variants"), AppTab::settings);
    addRow(column, QStringLiteral("Test questions"), AppTab::evaluation);
    column->addSpacing(2);
    column->addWidget(divider(Qt::Horizontal, card));
    column->addSpacing(2);
    // These two rows describe the last build and open no page, so they are made without a button.
    addRow(column, QStringLiteral("Last build"), std::nullopt);
    addRow(column, QStringLiteral("Last built"), std::nullopt);
    return card;
}

QWidget* ProjectView::buildDangerZone()
{
    auto* card = new SectionCard(QStringLiteral("Danger zone"),
                                 QStringLiteral("exclamationmark.triangle.fill"), Colors::red());
    auto* row = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Reset project"), card);
    title->setFont(Fonts::withWeight(Fonts::systemFont(13), QFont::Medium));
    QLabel* caption = secondaryLabel(
        QStringLiteral("Removes every source, chunk, variant, and test question \u2014 keeps the name. ") +
            shortcutText("Ctrl+Z") + QStringLiteral(" undoes it immediately after."),
        Fonts::caption(), card);
    caption->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(caption);
    // The text column has all the stretch, so the caption wraps in the width left over by the
    // button, which keeps its own width at the top right.
    row->addLayout(texts, 1);
    reset_ = new QPushButton(QStringLiteral("Reset\u2026"), card);
    setTextColor(reset_, Colors::red());
    commands_->bindButton(reset_, CommandID::resetProject);  // asks first, as the menu item does
    row->addWidget(reset_, 0, Qt::AlignTop);
    card->contentLayout()->addLayout(row);
    return card;
}

// Copies the state into the widgets. The name and the build details come from the project, the
// counts from the selected index or the knowledge helpers. The titles used here must match those
// in buildOverview exactly, because operator[] on an unknown title inserts a Row of null pointers.
void ProjectView::refresh()
{
    const AppState& state = *state_;
    const QString name = qs(state.project().name);
    // Setting even the same text would move the cursor to the end and clear the field's undo
    // history.
    if (name_->text() != name) name_->setText(name);  // never disturbs the person typing

    const model::RAGIndex& index = state.selectedIndex();
    setTextIfChanged(rows_[QStringLiteral("Sources")].value, QString::number(index.sources.size()));
    setTextIfChanged(rows_[QStringLiteral("Chunks")].value,
                     QString::number(knowledge::totalChunkCount(state)));
    setTextIfChanged(rows_[QStringLiteral("Tokens")].value,
                     QString::number(knowledge::totalTokenCount(state)));
    setTextIfChanged(rows_[QStringLiteral("Variants")].value, QString::number(index.variants.size()));
    setTextIfChanged(rows_[QStringLiteral("Test questions")].value,
                     QString::number(index.testQuestions.size()));
    setTextIfChanged(rows_[QStringLiteral("Last build")].value, qs(state.project().lastBuiltDescription));
    const Row& lastBuilt = rows_[QStringLiteral("Last built")];
    const auto& finished = state.project().lastBuildFinishedAt;
    // The row is hidden as a whole until a finish time exists; hasOverviewRow reports it as absent
    // meanwhile.
    lastBuilt.widget->setVisible(finished.has_value());
    if (finished) {
        // An abbreviated date with a shortened time: "Dec 14, 2026, 7:20 PM".
        const QDateTime local = toDateTime(*finished).toLocalTime();
        const QLocale locale;
        QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
        // Some locales include seconds in the short format: "HH:mm:ss" becomes "HH:mm", while
        // "h:mm AP" has nothing to remove. The time thus follows the locale's pattern, whereas the
        // order of the date's parts is fixed below.
        timeFormat.remove(QStringLiteral(":ss"));
        setTextIfChanged(lastBuilt.value, locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) +
                                              QStringLiteral(", ") +
                                              locale.toString(local.time(), timeFormat));
    }
}

QPushButton* ProjectView::overviewButton(const QString& title) const
{
    // find, unlike operator[], works on a const map and adds no empty row for an unknown title.
    auto found = rows_.find(title);
    return found == rows_.end() ? nullptr : found->second.button;
}

QLabel* ProjectView::overviewValue(const QString& title) const
{
    auto found = rows_.find(title);
    return found == rows_.end() ? nullptr : found->second.value;
}

bool ProjectView::hasOverviewRow(const QString& title) const
{
    auto found = rows_.find(title);
    // isHidden tells whether the row itself was hidden, so the answer also holds while the page is
    // off screen, when isVisible would be false for every row.
    return found != rows_.end() && !found->second.widget->isHidden();
}

}  // namespace lumisk::screens
