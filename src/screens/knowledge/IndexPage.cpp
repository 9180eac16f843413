#include "screens/knowledge/IndexPage.hpp"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "knowledge/IndexStatistics.hpp"
#include "lumisk/wire/EnumText.hpp"
#include "screens/knowledge/IndexPageCards.hpp"
#include "screens/knowledge/IndexPageModel.hpp"
#include "screens/knowledge/PipelineRecipe.hpp"
#include "ui/Colors.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/PageHeader.hpp"
#include "ui/Text.hpp"
#include "ui/WholeText.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

using model::AppState;
using model::Enrichment;
using model::IndexKind;

namespace {

const char* const kTileTitles[] = {
    "Chunks", "Index", "Embedded", "Contextual notes", "Generated questions", "Parent groups"};

// Rows never measured are measured a share of a frame at a time, from the top, between frames (more
// at once would leave less of the event loop to a build writing chunks meanwhile). What they measured
// is placed when the measuring took a few times what a layout takes, or when it is done.
constexpr qint64 kMeasureBudgetNs = 6'000'000;
constexpr qint64 kMeasuringPerLayout = 4;

}  // namespace

// The chunk list. It is laid out whole in one pass, rows never measured at an estimate, so the rows
// in sight show at once, whatever the list's length, and stay shown while a build writes chunks; the
// rows in sight are then measured and the list placed again where they moved. The rest are measured
// between frames. Told that some rows changed, it repaints them when they are in sight and leaves
// placing them again to the page, which lays out only as far as needed: QListView would lay every row
// out again each time, a whole index of them for each frame of a build, and measure each changed row
// to find whether it is in sight. A change of every row is left to QListView.
class ChunkListView : public QListView {
public:
    using QListView::QListView;

    // Set before the list has a model.
    void setCards(ChunkCardDelegate* cards) { cards_ = cards; }

    void doItemsLayout() override
    {
        // A scroll bar moved by the layout itself asks for nothing more.
        if (layingOut_) return;
        layOut();
        // Twice at most: a row measured in sight may bring another into sight.
        for (int pass = 0; pass < 2 && measureInSight(); ++pass) layOutKeepingTop();
        if (!cards_->allMeasuredFromTop() && !measuring_.isActive()) measuring_.start(0, this);
    }

    // Measures the rows in sight that were never measured or changed; lays the list out again, its
    // top row staying where it is, when one of them moved.
    void placeRowsInSight()
    {
        if (!layingOut_ && measureInSight()) layOutKeepingTop();
    }

    // Lays the list out again with the row at its top where it is.
    void layOutKeepingTop()
    {
        const QPersistentModelIndex top(indexAt(QPoint(1, 0)));
        const int offset = top.isValid() ? visualRect(top).top() : 0;
        const int value = verticalScrollBar()->value();
        layOut();
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(top.isValid() ? bar->value() + visualRect(top).top() - offset : value);
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() != measuring_.timerId()) {
            QListView::timerEvent(event);
            return;
        }
        QElapsedTimer clock;
        clock.start();
        const bool done = cards_->measureSome(kMeasureBudgetNs, moved_);
        measuredSinceLayout_ += clock.nsecsElapsed();
        if (done) measuring_.stop();
        if (moved_ && (done || measuredSinceLayout_ >= kMeasuringPerLayout * layoutNs_)) layOutKeepingTop();
    }

    void dataChanged(const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) override
    {
        if (first.row() == 0 && last.row() == model()->rowCount() - 1) {
            QListView::dataChanged(first, last, roles);
            return;
        }
        const QModelIndex top = indexAt(QPoint(1, 0));
        const QModelIndex bottom = indexAt(QPoint(1, viewport()->height() - 1));
        if (!top.isValid() || (last.row() >= top.row() && (!bottom.isValid() || first.row() <= bottom.row())))
            viewport()->update();
    }

private:
    void layOut()
    {
        QElapsedTimer clock;
        clock.start();
        layingOut_ = true;
        cards_->setLayingOut(true);
        QListView::doItemsLayout();
        cards_->setLayingOut(false);
        layingOut_ = false;
        layoutNs_ = clock.nsecsElapsed();
        measuredSinceLayout_ = 0;
        moved_ = false;
    }

    bool measureInSight() const
    {
        const int height = viewport()->height();
        if (!model() || model()->rowCount() == 0 || height <= 0) return false;
        const QModelIndex top = indexAt(QPoint(1, 0));
        if (!top.isValid()) return false;
        const QModelIndex bottom = indexAt(QPoint(1, height - 1));
        // Below the last row, when the rows end above the bottom edge: those from the top row on, as
        // many as can be in sight.
        const int last = bottom.isValid()
                             ? bottom.row()
                             : std::min(model()->rowCount() - 1, top.row() + height / kLowestRow);
        return cards_->measureRows(top.row(), last);
    }

    // No row is less high than this.
    static constexpr int kLowestRow = 8;
    ChunkCardDelegate* cards_ = nullptr;
    bool layingOut_ = false;
    QBasicTimer measuring_;
    qint64 layoutNs_ = 0;
    qint64 measuredSinceLayout_ = 0;
    bool moved_ = false;
};

IndexPage::IndexPage(AppState* state, QWidget* parent) : QWidget(parent), state_(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(new PageHeader(QStringLiteral("square.stack.3d.up.fill"), Colors::indigo(),
                                     QStringLiteral("Index"),
                                     QStringLiteral("What Build actually produced \u2014 chunks, embeddings, "
                                                    "and enrichment \u2014 for every source."),
                                     nullptr, this));

    banner_ = new QWidget(this);
    banner_->setObjectName(QStringLiteral("staleBanner"));
    banner_->setAttribute(Qt::WA_StyledBackground);
    banner_->setStyleSheet(QStringLiteral("#staleBanner { background: %1; border-radius: 6px; }")
                               .arg(Colors::css(Colors::faded(Colors::orange(), 0.10))));
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(8, 8, 8, 8);
    bannerRow->setSpacing(6);
    auto* warning = new QLabel(banner_);
    warning->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 12, Colors::orange()));
    bannerRow->addWidget(warning);
    bannerText_ =
        coloredLabel(QStringLiteral("Settings have changed since the last build \u2014 everything below "
                                    "still reflects the previous build."),
                     Fonts::caption(), Colors::primary(), banner_);
    bannerText_->setWordWrap(true);
    bannerRow->addWidget(bannerText_, 1);
    column->addWidget(banner_);

    auto* tileRow = new QHBoxLayout;
    tileRow->setSpacing(10);
    for (const char* title : kTileTitles)
        tiles_.emplace_back(QString::fromLatin1(title), addTile(tileRow, QString::fromLatin1(title)));
    tileRow->addStretch(1);
    column->addLayout(tileRow);

    region_ = new QStackedWidget(this);
    emptyView_ = new QWidget(region_);
    auto* emptyColumn = new QVBoxLayout(emptyView_);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    empty_ = secondaryLabel(QStringLiteral("No sources yet \u2014 add documents in Sources first."),
                            Fonts::bodyText(), emptyView_);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(empty_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    region_->addWidget(emptyView_);

    auto* list = new ChunkListView(region_);
    list_ = list;
    chunkView_ = list;
    model_ = new ChunkBrowserModel(list_);
    delegate_ = new ChunkCardDelegate(
        model_, [this] { return list_->viewport()->width(); }, list_);
    list->setCards(delegate_);
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    list_->setUniformItemSizes(false);
    list_->setResizeMode(QListView::Adjust);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->verticalScrollBar()->setSingleStep(24);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFrameShape(QFrame::NoFrame);
    // Opaque in the window's colour: a scroll moves the pixels already drawn and paints only the rows
    // that come into sight, with nothing beneath the list painted again.
    list_->viewport()->setBackgroundRole(QPalette::Window);
    list_->viewport()->setAutoFillBackground(true);
    // A card shows a chunk's text whole up to a block's worth; past that its tooltip says it is cut,
    // and Copy in a card's context menu takes the chunk's whole text.
    WholeTextAccess::attach(list_->viewport(), [this](const QPoint& at) {
        const QModelIndex index = list_->indexAt(at);
        std::optional<WholeTextAccess::TextAt> found;
        if (!index.isValid() || model_->kind(index.row()) != ChunkBrowserModel::RowKind::chunk) return found;
        const int row = index.row();
        // Read when wanted: the row may show another chunk by then, or none.
        const auto text = [this, row] {
            return row < model_->rowCount() && model_->kind(row) == ChunkBrowserModel::RowKind::chunk
                       ? WholeText::borrowed(model_->chunk(row).text)
                       : WholeText();
        };
        found = WholeTextAccess::TextAt{text, text().longerThan(kBlockChars)};
        return found;
    });
    region_->addWidget(list_);
    column->addWidget(region_, 1);
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { relayoutOwed_ = false; });
    // Rows changed below those in sight are placed again once the list moves; rows that come into
    // sight are measured, and placed again where they moved, before they are painted.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (relayoutOwed_) {
            rememberPlace();
            relayoutInPlace();
        }
        chunkView_->placeRowsInSight();
    });

    // An import, enrichment or build writes a chunk at a time, many a frame: while one is under way
    // the page is drawn again at most once a frame, at once for the first change and at the frame's
    // end for those that came after it. The change that ends it is drawn at once.
    frame_ = new QTimer(this);
    frame_->setSingleShot(true);
    frame_->setInterval(16);
    connect(frame_, &QTimer::timeout, this, [this] {
        if (!refreshPending_) return;
        refreshPending_ = false;
        refresh();
    });

    using Field = AppState::Field;
    watcher_ = new model::ChangeWatcher(
        state_, {Field::project, Field::ragIndexes, Field::selectedRAGIndexID},
        [this](const model::Changes& changes) {
            if (changes.has(Field::selectedRAGIndexID))
                watcher_->setItemFilter(Field::ragIndexes, state_->selectedIndex().id);
            if (frame_->isActive() && state_->selectedIndex().isBuildUnderWay()) {
                refreshPending_ = true;
                return;
            }
            refresh();
        },
        this);
    watcher_->setItemFilter(Field::ragIndexes, state_->selectedIndex().id);
    refresh();
}

IndexPage::Tile IndexPage::addTile(QLayout* row, const QString& title)
{
    Tile tile;
    tile.frame = new QWidget(this);
    tile.frame->setObjectName(QStringLiteral("indexTile"));
    tile.frame->setAttribute(Qt::WA_StyledBackground);
    tile.frame->setStyleSheet(QStringLiteral("#indexTile { background: %1; border-radius: 8px; }")
                                  .arg(Colors::css(Colors::faded(Colors::primary(), 0.03))));
    tile.frame->setMinimumWidth(110);
    auto* stack = new QVBoxLayout(tile.frame);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(2);
    // Six tiles share the row at the smallest window: a title cut short ends in "…".
    stack->addWidget(elidedLabel(title.toUpper(), Fonts::systemFont(11, QFont::DemiBold), Colors::secondary(),
                                 tile.frame));
    // A count of any size: cut with "…" rather than widen the row of tiles and the window.
    tile.value = elidedLabel({}, Fonts::systemFont(15, QFont::DemiBold), Colors::primary(), tile.frame);
    stack->addWidget(tile.value);
    auto* caption = new ElidedLabel({}, Qt::ElideRight, tile.frame);
    caption->setFont(Fonts::systemFont(10));
    setTextColor(caption, Colors::secondary());
    caption->setMaximumWidth(260);
    tile.caption = caption;
    stack->addWidget(caption);
    stack->addStretch(1);
    row->addWidget(tile.frame);
    return tile;
}

QStringList IndexPage::tileTitles() const
{
    QStringList titles;
    for (const auto& [title, tile] : tiles_)
        if (!tile.frame->isHidden()) titles.push_back(title);
    return titles;
}

QString IndexPage::tileValue(const QString& title) const
{
    for (const auto& [name, tile] : tiles_)
        if (name == title) return tile.value->text();
    return {};
}

QString IndexPage::tileCaption(const QString& title) const
{
    for (const auto& [name, tile] : tiles_)
        if (name == title) return tile.caption->isHidden() ? QString() : tile.caption->text();
    return {};
}

void IndexPage::rememberPlace()
{
    scrolledTo_ = list_->verticalScrollBar()->value();
    const QModelIndex lowest = list_->indexAt(QPoint(1, list_->viewport()->height() - 1));
    // Below the last row, when the rows end above the list's bottom edge: all of them are in sight.
    rowsInSight_ = lowest.isValid() ? lowest.row() + 1 : scrolledTo_ == 0 ? model_->rowCount() : 0;
    topRow_ = QPersistentModelIndex(list_->indexAt(QPoint(1, 0)));
    topRowOffset_ = topRow_.isValid() ? list_->visualRect(topRow_).top() : 0;
}

void IndexPage::relayoutInPlace()
{
    // Rows that changed in place (a note, questions or a vector written by a build) may have changed
    // height, so the rows are laid out again: only the changed rows are measured, the others keep
    // their sizes. The row at the top stays where it was.
    relayoutOwed_ = false;
    list_->doItemsLayout();
    QScrollBar* bar = list_->verticalScrollBar();
    bar->setValue(topRow_.isValid() ? bar->value() + list_->visualRect(topRow_).top() - topRowOffset_
                                    : scrolledTo_);
    chunkView_->placeRowsInSight();
}

void IndexPage::refresh()
{
    if (!state_) return;
    const model::RAGIndex& index = state_->selectedIndex();
    refreshPending_ = false;
    if (index.isBuildUnderWay()) frame_->start();
    const model::BuildSettings& settings = state_->currentVariant().settings;

    banner_->setVisible(knowledge::isBuildStale(*state_) &&
                        state_->project().lastBuildFinishedAt.has_value());

    rememberPlace();
    model_->setIndex(index, settings.index);
    // Placed rows that changed in sight or above it move what is shown: laid out again at once. Below
    // the rows in sight, nothing shown moves: laying out every row again each frame would slow the
    // build down, so that waits until the list is scrolled or the build ends.
    if (const std::optional<int> changed = delegate_->takeFirstPlacedForgotten()) {
        if (*changed < rowsInSight_)
            relayoutInPlace();
        else
            relayoutOwed_ = true;
    }
    if (relayoutOwed_ && !index.isBuildUnderWay()) relayoutInPlace();
    region_->setCurrentWidget(index.sources.empty() ? emptyView_ : static_cast<QWidget*>(list_));

    // The list's counts, kept as its rows change, rather than a count over every chunk each time.
    const knowledge::ChunkCounts& counts = model_->counts();
    const std::int64_t total = knowledge::totalChunkCount(*state_);
    const QString ofTotal = QStringLiteral("/") + QString::number(total);
    const bool embedded = settings.index == IndexKind::vector || settings.index == IndexKind::hybrid;
    const auto has = [&](Enrichment e) { return settings.enrichments.contains(e); };
    const auto set = [&](std::size_t at, bool shown, const QString& value, const QString& caption) {
        Tile& tile = tiles_[at].second;
        tile.frame->setVisible(shown);
        if (!shown) return;
        setTextIfChanged(tile.value, value);
        setTextIfChanged(tile.caption, caption);
        tile.caption->setToolTip(plainToolTip(caption));
        tile.caption->setVisible(!caption.isEmpty());
    };
    set(0, true, QString::number(total),
        QStringLiteral("across ") + QString::number(index.sources.size()) + QStringLiteral(" document(s)"));
    set(1, true, qs(wire::textOf(settings.index)), indexKindSubtitle(settings.index));
    set(2, embedded, QString::number(counts.embedded) + ofTotal,
        counts.allEmbedded() ? QStringLiteral("fully embedded") : QStringLiteral("needs a build"));
    set(3, has(Enrichment::contextualNotes), QString::number(counts.contextualNotes) + ofTotal, {});
    set(4, has(Enrichment::generatedQuestions), QString::number(counts.generatedQuestions) + ofTotal, {});
    set(5, has(Enrichment::parentChild), QString::number(counts.parentGroups) + ofTotal,
        QStringLiteral("chunks with a larger parent"));
}

}  // namespace lumisk::screens
