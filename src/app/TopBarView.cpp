/*
 * Builds the bar's widgets once, then keeps them in step with the AppState. A ChangeWatcher sends
 * changes of the project or its indexes to refresh, which sets the build button, the dot, the
 * status and the chip, and changes of the selected tab to refreshTabs. The status is a stack of
 * three pages inside a StatusSlot; showStatus picks the page and lets that page alone decide the
 * width asked for. Clicks go through the commands bound to the buttons, not through handlers here.
 */
#include "app/TopBarView.hpp"

#include <QDateTime>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/AppTabs.hpp"
#include "app/CommandActions.hpp"
#include "knowledge/IndexStatistics.hpp"
#include "model/ChangeWatcher.hpp"
#include "ui/Colors.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/RelativeDate.hpp"
#include "ui/TabStrip.hpp"
#include "ui/TabStripButton.hpp"
#include "ui/Text.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

using model::AppState;
using model::AppTab;

namespace {

// The orange dot: 8 across, a 1.5 border in the bar's colour drawn inside its edge.
class RebuildDot : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The pen is centred on the outline, so half of it, 0.75, falls outside the ellipse: 0.75
        // + 6.5 + 0.75 fills the 8 exactly, and nothing is clipped at the widget's edge.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Colors::orange());
        painter.setPen(QPen(Colors::windowBackground(), 1.5));
        painter.drawEllipse(QRectF(0.75, 0.75, 6.5, 6.5));
    }
};

// The room between the tab strip and the chip, with the status centred in it: as wide as the
// status's lines when the row is short of room (giving way as much as the chip does, its lines
// cut), and taking whatever else there is, of which the status shows at most 220.
class StatusSlot : public QWidget {
public:
    StatusSlot(int widest, QWidget* parent) : QWidget(parent), widest_(widest)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    // Must be called before the slot is put into a layout or resized, because the size hints and
    // place() use status_ without testing it.
    void setStatus(QWidget* status)
    {
        status_ = status;
        place();
    }

    // Only the width is limited: with a widest of 220, a status asking for 300 gets a hint of 220,
    // and one asking for 90 keeps 90.
    QSize sizeHint() const override { return status_->sizeHint().boundedTo(QSize(widest_, QWIDGETSIZE_MAX)); }
    QSize minimumSizeHint() const override { return status_->minimumSizeHint(); }

protected:
    bool event(QEvent* event) override
    {
        // The status asks for another width when what it shows changes.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    void place()
    {
        // A slot 400 wide gives the status 220 at x = 90; a slot 150 wide gives it all 150 at x =
        // 0.
        const int width = std::min(widest_, this->width());
        status_->setGeometry((this->width() - width) / 2, 0, width, height());
    }

    int widest_;
    QWidget* status_ = nullptr;
};

// Returns its argument so that a label can be created, centred and stored in one statement.
QLabel* centred(QLabel* label)
{
    label->setAlignment(Qt::AlignCenter);
    return label;
}

constexpr int kHeadlineSpacing = 4, kStatusMaxWidth = 220;

}  // namespace

// A project never built gives false even when its settings count as stale: it has nothing to
// rebuild, and refresh shows "Not built yet" for it instead.
bool TopBarView::needsRebuild(const AppState& state)
{
    // Not while a build is under way: its record comes at its end.
    return knowledge::isBuildStale(state) && state.project().lastBuildFinishedAt.has_value() &&
           !state.selectedIndex().isBuildUnderWay();
}

TopBarView::TopBarView(AppState* state, QWidget* parent) : QWidget(parent), state_(state)
{
    setFixedHeight(kHeight);
    // The Build button and the tabs are the registry's commands, enabled by the same rules as the
    // menu items.
    commands_ = new CommandActions(this);
    commands_->setState(state_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(14);

    // Build button, with room for the dot past its top-right corner.
    auto* buildArea = new QWidget(this);
    // The area has no layout; button and dot are placed by hand. The button covers x 0 to 36 and y
    // 5 to 33, so its top-right corner is at (36, 5), with 8 spare to the right and 5 above for
    // the dot.
    buildArea->setFixedSize(36 + 8, 28 + 8);
    build_ = new QToolButton(buildArea);
    build_->setGeometry(0, 5, 36, 28);
    build_->setIcon(Icons::icon(QStringLiteral("hammer.fill"), Qt::white));
    build_->setIconSize(QSize(15, 15));
    build_->setAccessibleName(QStringLiteral("Build"));
    build_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 6px; }"
                                         " QToolButton:pressed { background: %2; }"
                                         " QToolButton:disabled { background: %3; }")
                              .arg(Colors::css(Colors::accent()), Colors::css(Colors::accent().darker(120)),
                                   Colors::css(Colors::faded(Colors::accent(), 0.4))));
    auto* shadow = new QGraphicsDropShadowEffect(build_);
    shadow->setColor(Colors::faded(Colors::accent(), 0.4));
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 2);
    // The button takes ownership of the effect.
    build_->setGraphicsEffect(shadow);
    commands_->bindButton(build_, CommandID::build);
    // Created after the button, so it is stacked above it. It covers x 31 to 39 and y 2 to 10,
    // reaching 3 past the button's right and top edges.
    dot_ = new RebuildDot(buildArea);
    dot_->setGeometry(36 - 8 + 3, 5 - 3, 8, 8);
    row->addWidget(buildArea);

    auto* separator = new QFrame(this);
    separator->setFixedSize(1, 20);
    separator->setStyleSheet(
        QStringLiteral("background: %1;").arg(Colors::css(Colors::faded(Colors::primary(), 0.15))));
    // The spacer comes to -2, a correction to the row's own spacing of 14: 14 - 2 leaves 12, or 6
    // + 6, beside the line.
    row->addSpacing(6 - 14 + 6);
    row->addWidget(separator);
    row->addSpacing(6 - 14 + 6);

    // Tab strip.
    auto* strip = new TabStrip(this);
    for (std::size_t i = 0; i < tabStripTabs().size(); ++i) {
        const AppTab tab = tabStripTabs()[i];
        auto* button = new TabStripButton(tabSymbol(tab), tabTitle(tab), strip);
        commands_->bindButton(button, CommandRegistry::goCommand(tab));
        // tabs_ runs parallel to tabStripTabs(): tabButton and refreshTabs find a button by the
        // tab's position, so both must keep the same order and length.
        tabs_[i] = button;
        strip->addButton(button);
    }
    tabStrip_ = strip;
    row->addWidget(strip);

    // Status area.
    auto* slot = new StatusSlot(kStatusMaxWidth, this);
    status_ = new QStackedWidget(slot);
    auto* enriching = new QWidget(status_);
    enriching_ = enriching;
    auto* enrichingColumn = new QVBoxLayout(enriching);
    enrichingColumn->setContentsMargins(0, 0, 0, 0);
    enrichingColumn->setSpacing(3);
    enrichingLine_ = centred(new ElidedLabel({}, Qt::ElideRight, enriching));
    enrichingLine_->setFont(Fonts::withWeight(Fonts::systemFont(11), QFont::Medium));
    progress_ = new QProgressBar(enriching);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    // Ties the bar's least width to that of the elided line above it. A positive explicit minimum
    // overrides the progress bar's own minimum hint, which could otherwise keep the page from
    // narrowing with its text.
    progress_->setMinimumWidth(enrichingLine_->minimumSizeHint().width());
    // The line and its bar sit together in the bar's middle: stretched, the line would push the bar
    // down onto the bar's lower edge.
    enrichingColumn->addStretch(1);
    enrichingColumn->addWidget(enrichingLine_);
    enrichingColumn->addWidget(progress_);
    enrichingColumn->addStretch(1);
    // Page 0. The order in which the three pages are added matters, since statusText tells them
    // apart by index: enriching 0, not built 1, built 2.
    status_->addWidget(enriching);
    notBuilt_ = centred(new ElidedLabel(QStringLiteral("Not built yet"), Qt::ElideRight, status_));
    notBuilt_->setFont(Fonts::systemFont(11));
    setTextColor(notBuilt_, Colors::secondary());
    status_->addWidget(notBuilt_);
    auto* built = new QWidget(status_);
    built_ = built;
    auto* builtColumn = new QVBoxLayout(built);
    builtColumn->setContentsMargins(0, 0, 0, 0);
    builtColumn->setSpacing(1);
    auto* headline = new QHBoxLayout;
    headline->setSpacing(kHeadlineSpacing);
    headline->addStretch(1);
    builtSymbol_ = new QLabel(built);
    builtHeadline_ = new ElidedLabel({}, Qt::ElideRight, built);
    builtHeadline_->setFont(Fonts::withWeight(Fonts::systemFont(11), QFont::Medium));
    headline->addWidget(builtSymbol_);
    headline->addWidget(builtHeadline_);
    headline->addStretch(1);
    // Together in the bar's middle, 1 apart, as the progress line and its bar are.
    builtColumn->addStretch(1);
    builtColumn->addLayout(headline);
    builtTime_ = centred(new ElidedLabel({}, Qt::ElideRight, built));
    builtTime_->setFont(Fonts::systemFont(10));
    setTextColor(builtTime_, Colors::secondary());
    builtColumn->addWidget(builtTime_);
    builtColumn->addStretch(1);
    status_->addWidget(built);
    // A stack's size hint is the largest of its pages, but a page with an Ignored width adds
    // nothing to it. All pages start out ignored, and showStatus lifts this for the one it shows.
    for (int i = 0; i < status_->count(); ++i)
        status_->widget(i)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Given to the slot before the row can ask the slot for its size hints.
    slot->setStatus(status_);
    row->addWidget(slot);

    // Statistics chip.
    auto* chip = new QFrame(this);
    chip->setObjectName(QStringLiteral("statsChip"));
    chip->setStyleSheet(QStringLiteral("#statsChip { background: %1; border-radius: 10px; }")
                            .arg(Colors::css(Colors::faded(Colors::primary(), 0.05))));
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(8, 4, 8, 4);
    chipRow->setSpacing(4);
    auto* chipSymbol = new QLabel(chip);
    chipSymbol->setPixmap(Icons::pixmap(QStringLiteral("square.stack.3d.up.fill"), 9, Colors::secondary()));
    chip_ = new ElidedLabel({}, Qt::ElideRight, chip);
    chip_->setFont(Fonts::systemFont(11));
    setTextColor(chip_, Colors::secondary());
    chipRow->addWidget(chipSymbol);
    chipRow->addWidget(chip_);
    // Measured once the label has its font and the margins are set. Without a fixed height the
    // chip's rounded background would stretch over the height of the bar.
    chip->setFixedHeight(chip->sizeHint().height());
    chipFrame_ = chip;
    row->addWidget(chip);

    using Field = AppState::Field;
    // The first three fields are those refresh reads from; the selected tab only affects the
    // marking of the tab buttons, so switching tabs doesn't recompute the statistics.
    new model::ChangeWatcher(
        state_, {Field::project, Field::ragIndexes, Field::selectedRAGIndexID, Field::selectedTab},
        [this](const model::Changes& changes) {
            if (changes.has(Field::project) || changes.has(Field::ragIndexes) ||
                changes.has(Field::selectedRAGIndexID))
                refresh();
            if (changes.has(Field::selectedTab)) refreshTabs();
        },
        this);
    // Fills in the state as it is now. Until then the headline, time and chip labels are empty and
    // every status page has an ignored width.
    refresh();
    refreshTabs();
}

// Null for a tab that has no button in the strip.
TabStripButton* TopBarView::tabButton(AppTab tab) const
{
    for (std::size_t i = 0; i < tabStripTabs().size(); ++i)
        if (tabStripTabs()[i] == tab) return tabs_[i];
    return nullptr;
}

// When the selected tab isn't one of the strip's, every button ends up unselected.
void TopBarView::refreshTabs()
{
    for (std::size_t i = 0; i < tabStripTabs().size(); ++i) {
        tabs_[i]->setSelected(state_->selectedTab() == tabStripTabs()[i]);
    }
}

void TopBarView::refresh()
{
    const AppState& state = *state_;
    const model::RAGIndex& index = state.selectedIndex();
    const bool rebuild = needsRebuild(state);
    build_->setToolTip(
        rebuild ? QStringLiteral("Settings changed since the last build \u2014 click to rebuild (") +
                      shortcutText("Ctrl+B") + QLatin1Char(')')
                : QStringLiteral("Build \u2014 re-chunk sources and apply enrichment (") +
                      shortcutText("Ctrl+B") + QLatin1Char(')'));
    // needsRebuild is false during a build, so the dot disappears when the build starts, not when
    // it ends.
    dot_->setVisible(rebuild);

    const auto& finished = state.project().lastBuildFinishedAt;
    // Reading sources and the build's embeddings share the enrichment line: files read of files
    // found, chunks embedded of those lacking a vector, or a busy bar while they are being counted.
    const bool reading = index.isReadingSources;
    // Reading comes first, then enrichment that has a progress to show, then embedding. An index
    // that is building and enriching thus shows "Enriching chunks" once enrichProgress is set, and
    // "Embedding" before that.
    const bool embedding = !reading && !(index.isEnriching && index.enrichProgress) && index.isBuilding;
    if (reading || embedding || (index.isEnriching && index.enrichProgress)) {
        // Reading and embedding may have no progress yet, which leads to the busy bar below; the
        // enriching case gets here only with one.
        const std::optional<model::Progress>& progress = reading     ? index.readingProgress
                                                         : embedding ? index.buildProgress
                                                                     : index.enrichProgress;
        const QString activity = reading     ? QStringLiteral("Reading sources")
                                 : embedding ? QStringLiteral("Embedding")
                                             : QStringLiteral("Enriching chunks");
        setTextIfChanged(enrichingLine_, progress ? QStringLiteral("%1 \u2014 %2 of %3")
                                                        .arg(activity)
                                                        .arg(progress->completed)
                                                        .arg(progress->total)
                                                  : activity + QStringLiteral("\u2026"));
        if (progress) {
            // The counts are 64-bit and the bar takes int, so the total is capped at INT_MAX. It
            // is also raised to at least 1, because a total of 0 would give the range 0 to 0,
            // which Qt draws as a busy bar.
            progress_->setRange(0, static_cast<int>(std::clamp<std::int64_t>(
                                       std::max<std::int64_t>(progress->total, 1), 1, INT_MAX)));
            // Set after the range, whose maximum limits it: 7 completed of 5 fills the bar at 5,
            // though the text above still gives the numbers as they are.
            progress_->setValue(
                static_cast<int>(std::clamp<std::int64_t>(progress->completed, 0, progress_->maximum())));
        } else {
            // The range 0 to 0 is Qt's way of asking for a busy bar without a value.
            progress_->setRange(0, 0);
        }
        showStatus(enriching_);
    } else if (!finished) {
        showStatus(notBuilt_);
    } else {
        // Reached only with a finished build on record, so reading *finished below is valid. The
        // symbol, colour, headline and time all follow the same rebuild flag and must change
        // together.
        builtSymbol_->setPixmap(Icons::pixmap(
            rebuild ? QStringLiteral("exclamationmark.circle.fill") : QStringLiteral("checkmark.circle.fill"),
            10, rebuild ? Colors::orange() : Colors::green()));
        setTextIfChanged(builtHeadline_, rebuild ? QStringLiteral("Needs rebuild")
                                                 : qs(state.project().lastBuiltDescription));
        setTextColor(builtHeadline_, rebuild ? Colors::orange() : Colors::primary());
        const QString phrase =
            relativeDateText(toDateTime(*finished), QDateTime::currentDateTimeUtc(), UnitsStyle::abbreviated);
        setTextIfChanged(builtTime_, rebuild ? QStringLiteral("settings changed since ") + phrase : phrase);
        showStatus(built_);
    }

    // Runs whichever page is shown, so the chip follows the chunks during reading and building
    // too.
    setTextIfChanged(chip_, QStringLiteral("%1 chunks \u00b7 %2 tok")
                                .arg(knowledge::totalChunkCount(state))
                                .arg(knowledge::totalTokenCount(state)));
}

// The early return also asks that the page isn't ignored: a QStackedWidget makes its first page
// current by itself, so at the first call page 0 may already be current while its width still
// counts for nothing.
void TopBarView::showStatus(QWidget* page)
{
    // The area is as wide as the page it shows: the others don't count.
    if (status_->currentWidget() == page && page->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored)
        return;
    for (int i = 0; i < status_->count(); ++i) {
        QWidget* each = status_->widget(i);
        // Only the horizontal policy changes hands; each page keeps its vertical one.
        each->setSizePolicy(each == page ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                            each->sizePolicy().verticalPolicy());
    }
    status_->setCurrentWidget(page);
    // Makes Qt tell the slot that the wanted width may have changed, which its event() passes on
    // to the row.
    status_->updateGeometry();
}

QString TopBarView::statusText() const
{
    // The indexes follow the order in which the constructor adds the pages; the default case is
    // the built page, whose two lines are joined by a line break.
    switch (status_->currentIndex()) {
        case 0:
            return enrichingLine_->text();
        case 1:
            return notBuilt_->text();
        default:
            return builtHeadline_->text() + QLatin1Char('\n') + builtTime_->text();
    }
}

void TopBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Painted before the child widgets, so it lies beneath them. The three lines that follow are
    // inside the bar, at its lowest three pixel rows, with alpha 6, 10 and 14 of 255, the darkest
    // at the bottom.
    painter.fillRect(rect(), Colors::windowBackground());
    // The bar's shadow: black at 6 %, fading over a few pixels under its lower edge.
    for (int i = 0; i < 3; ++i)
        painter.fillRect(QRect(0, height() - 3 + i, width(), 1), QColor(0, 0, 0, 6 + 4 * i));
}

}  // namespace lumisk::app
