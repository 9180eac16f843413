#pragma once
// The Index page of the selected index: what the last build produced. A banner when the current
// variant's build settings moved on since that build, a row of summary tiles, and the chunk browser
// — every source with its chunks as cards — or, without sources, a message. Read-only.
//
// The browser is a list view over ChunkBrowserModel whose rows are painted, placed whole at once (rows
// not yet measured at an estimate) and measured as they come into sight or a share of a frame at a
// time, so an index of 100,000 chunks opens at once with its rows shown, and no widget is made per
// chunk. GUI thread.

#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>
#include <map>

#include "model/AppState.hpp"
#include "model/ChangeWatcher.hpp"

class QLabel;
class QListView;
class QStackedWidget;
class QTimer;

namespace lumisk::screens {

class ChunkBrowserModel;
class ChunkCardDelegate;
class ChunkListView;

class IndexPage : public QWidget {
    Q_OBJECT

public:
    explicit IndexPage(model::AppState* state, QWidget* parent = nullptr);

    QWidget* staleBanner() const { return banner_; }
    QLabel* bannerLabel() const { return bannerText_; }
    // The titles of the tiles shown, in order ("Chunks", "Index", …), and one tile's value and caption.
    QStringList tileTitles() const;
    QString tileValue(const QString& title) const;
    QString tileCaption(const QString& title) const;
    QLabel* emptyLabel() const { return empty_; }
    QListView* chunkList() const { return list_; }
    ChunkBrowserModel* chunkModel() const { return model_; }
    ChunkCardDelegate* cardDelegate() const { return delegate_; }

private:
    struct Tile {
        QWidget* frame = nullptr;
        QLabel* value = nullptr;
        QLabel* caption = nullptr;
    };
    Tile addTile(QLayout* row, const QString& title);
    void refresh();
    // Notes where the list stands (its scroll, the rows in sight, the top row's offset), which
    // relayoutInPlace keeps.
    void rememberPlace();
    void relayoutInPlace();

    QPointer<model::AppState> state_;
    model::ChangeWatcher* watcher_ = nullptr;
    // Runs while a frame lasts after a refresh; a change meanwhile waits for it.
    QTimer* frame_ = nullptr;
    bool refreshPending_ = false;
    QWidget* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    std::vector<std::pair<QString, Tile>> tiles_;
    QStackedWidget* region_ = nullptr;
    QWidget* emptyView_ = nullptr;
    QLabel* empty_ = nullptr;
    QListView* list_ = nullptr;
    ChunkListView* chunkView_ = nullptr;  // list_
    ChunkBrowserModel* model_ = nullptr;
    // Where the list stood before the rows changed in place.
    int scrolledTo_ = 0;
    int rowsInSight_ = 0;
    QPersistentModelIndex topRow_;
    int topRowOffset_ = 0;
    // Rows below those in sight changed while a build was under way and wait to be placed again.
    bool relayoutOwed_ = false;
    ChunkCardDelegate* delegate_ = nullptr;
};

}  // namespace lumisk::screens
