#pragma once
// The Evaluation page's test questions: a list model over the selected index's questions (rows
// follow appends and single removals in place, so a long list keeps its scroll position while a run
// writes its verdicts), the list that paints each row (question, "Draft" mark, verdict, expected
// and got breadcrumbs, trash button) and only the rows on screen, and the detail of the selected
// question. The list and the detail hand the user's clicks on as signals; the page calls AppState.
// GUI thread.

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <optional>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"

class QLabel;
class QMenu;
class QPushButton;

namespace lumisk::screens {

class QuestionStatusBadge;

class QuestionListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        questionRole = Qt::DisplayRole,
        captionRole = Qt::UserRole + 1,
        statusRole,  // int of model::QuestionStatus
        draftedRole,
        selectedRole,
        idRole,
    };

    explicit QuestionListModel(model::AppState* state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Catches up with the selected index: an append inserts rows, a single removal removes one, the
    // same ids change rows in place; anything else resets.
    void sync();
    const std::vector<Uuid>& ids() const { return ids_; }
    int row(const Uuid& id) const;

private:
    const model::TestQuestion* question(int row) const;

    QPointer<model::AppState> state_;
    std::vector<Uuid> ids_;
};

class QuestionListView : public QListView {
    Q_OBJECT

public:
    explicit QuestionListView(QuestionListModel* model, QWidget* parent = nullptr);

    // Whether removing is allowed (not while the index is evaluating); the trash buttons and the
    // context menu follow it.
    void setRemovable(bool removable);
    bool isRemovable() const { return removable_; }

    // The row's trash button, in viewport coordinates.
    QRect trashRect(int row) const;
    // The context menu of a row: one item, "Remove". The caller owns it.
    QMenu* makeContextMenu(int row);

signals:
    void questionClicked(lumisk::Uuid id);
    void removeRequested(lumisk::Uuid id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    QuestionListModel* model_;
    bool removable_ = true;
    int pressedRow_ = -1;
};

// The detail of the selected question: its text and verdict, the notice for its status, what was
// expected and what came back, "Open in Playground" and "Remove".
class QuestionDetail : public QWidget {
    Q_OBJECT

public:
    explicit QuestionDetail(QWidget* parent = nullptr);

    // `topK` is the current variant's, whatever variant the verdict came from.
    void setQuestion(const model::TestQuestion& question, std::int64_t topK, bool removable);
    const Uuid& questionID() const { return id_; }

    QLabel* questionLabel() const { return question_; }
    QuestionStatusBadge* badge() const { return badge_; }
    QLabel* noticeLabel() const { return notice_; }
    QLabel* expectedLabel() const { return expected_; }
    QLabel* gotLabel() const { return got_; }
    QPushButton* openInPlaygroundButton() const { return open_; }
    QPushButton* removeButton() const { return remove_; }

signals:
    void openInPlayground(lumisk::Uuid id);
    void removeRequested(lumisk::Uuid id);

private:
    Uuid id_;
    QLabel* question_;
    QuestionStatusBadge* badge_;
    QLabel* notice_;
    QLabel* expected_;
    QLabel* got_;
    QPushButton* open_;
    QPushButton* remove_;
};

}  // namespace lumisk::screens
