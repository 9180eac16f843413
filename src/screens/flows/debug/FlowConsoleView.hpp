#pragma once
// The Console tab: the window's console lines as a run streams them, styled by kind. The list is
// an item model over AppState::flowConsoleLines, so only the rows in view are painted however long
// the console grows (the intake keeps its first line and the newest 3500). Each new line scrolls it
// to the newest line, also after the user scrolled up; between lines it stays where the user put it.
//
// GUI thread only.

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <unordered_map>

#include "model/AppState.hpp"

class QLabel;
class QListView;
class QStackedLayout;

namespace lumisk::screens::debug {

// One row per console line. Follows the document's notices of flowConsoleLines as they come: lines
// added after the shown ones become inserted rows; anything else (a new run, the cut past 4000
// lines) resets the model.
class FlowConsoleModel : public QAbstractListModel {
    Q_OBJECT

public:
    // Qt::DisplayRole is the line's text as shown, up to a block's worth; wholeTextRole the text whole,
    // for copying.
    enum Role { kindRole = Qt::UserRole + 1, wholeTextRole };

    explicit FlowConsoleModel(model::AppState* state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The line of a row, or null past the document's lines.
    const model::FlowConsoleLine* line(int row) const;

    // The run the rows belong to changed (the first line is another): a new run began.
    bool runChanged() const { return runChanged_; }

signals:
    void linesChanged();

private:
    void follow();

    QPointer<model::AppState> state_;
    int shown_ = 0;
    Uuid firstID_;
    Uuid lastID_;
    bool runChanged_ = false;
};

// Draws a line by its kind: info small and secondary, a step with an arrow in the accent colour,
// output monospaced and indented, success and failure with their mark in green or red. Long lines
// wrap within the view's width.
class FlowConsoleDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    FlowConsoleDelegate(const FlowConsoleModel* model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model)
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The row's text as it is broken into lines in a row `rowWidth` wide: the lines it is measured
    // and drawn in.
    QStringList shownLines(const QModelIndex& index, int rowWidth) const;
    // Forgets the measured heights (a new run).
    void forgetHeights() { heights_.clear(); }
    // The rows are as wide as this widget (the list's viewport).
    void setViewport(QWidget* viewport) { viewport_ = viewport; }

private:
    struct Measured {
        int width = 0;
        int height = 0;
    };
    // Heights by line id for the width they were measured at: the list asks for every row's size
    // at each layout, and a console line never changes its text.
    mutable std::unordered_map<Uuid, Measured> heights_;
    const FlowConsoleModel* model_;
    QPointer<QWidget> viewport_;
};

class FlowConsoleView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRowSpacing = 2;
    static constexpr int kPadding = 10;

    explicit FlowConsoleView(model::AppState* state, QWidget* parent = nullptr);

    QListView* list() const { return list_; }
    QLabel* placeholder() const { return placeholder_; }
    FlowConsoleModel* model() const { return model_; }
    // True while the view keeps the newest line in view.
    bool isFollowingEnd() const { return followsEnd_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void scrollToEnd();

    FlowConsoleModel* model_ = nullptr;
    FlowConsoleDelegate* delegate_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QListView* list_ = nullptr;
    bool followsEnd_ = true;
    bool scrollPending_ = false;
};

}  // namespace lumisk::screens::debug
