#pragma once
// The agent form's INSTRUCTIONS section: the instructions editor with its token estimate, a menu that
// appends a flow-context placeholder, the handle that resizes the editor, and "Refine Instructions",
// which asks the local model server for a clearer rewrite and offers it in a card to take or discard.
//
// Edits go into the agent shown (found by id; each one ends with a checkpoint). The editor height and
// the refinement state are the page's transient state: never saved, never undone. Refinement state is
// kept per agent, so a rewrite is only ever offered to, and applied to, the agent it was made from;
// a rewrite that arrives for an agent that is gone is dropped. GUI thread only.

#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>

#include "agents/InstructionRefiner.hpp"
#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"
#include "ui/LongTextView.hpp"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace lumisk::ui {
class BreakAnywhereLabel;
class Spinner;
}  // namespace lumisk::ui

namespace lumisk::screens {

namespace Refiner = agents::AgentInstructionRefiner;

// The bar under the editor that resizes it: a drag reports its vertical travel since the press.
class AgentInstructionsResizeBar : public QWidget {
    Q_OBJECT

public:
    explicit AgentInstructionsResizeBar(QWidget* parent = nullptr);
    QSize sizeHint() const override;

signals:
    void dragged(double translation);
    void dragEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<double> pressY_;
};

class AgentInstructionsSection : public QWidget {
    Q_OBJECT

public:
    static constexpr double kDefaultHeight = 110, kMinHeight = 80, kMaxHeight = 600;

    // One agent's refinement: idle, refining, offered (a rewrite) or failed (an error text).
    struct Refinement {
        bool isRefining = false;
        std::optional<Refiner::Result> offered;
        std::optional<QString> error;
    };

    AgentInstructionsSection(model::AppState* state, const Uuid& agentID, QWidget* parent = nullptr);
    ~AgentInstructionsSection() override;

    // Shows another agent, with its own refinement state; the editor height stays.
    void setAgentID(const Uuid& agentID);
    // Reads the agent afresh; a text being typed is left alone when it already matches.
    void refresh();

    double instructionsHeight() const { return height_; }
    const Refinement& refinement() const { return refinements_[agentID_]; }

    QLabel* tokenLabel() const { return tokens_; }
    QToolButton* contextMenuButton() const { return contextButton_; }
    QMenu* contextMenu() const { return contextMenu_; }
    QPlainTextEdit* editor() const { return editor_; }
    AgentInstructionsResizeBar* resizeBar() const { return resizeBar_; }
    QPushButton* refineButton() const { return refine_; }
    ui::BreakAnywhereLabel* errorLabel() const { return error_; }
    QWidget* rewriteCard() const { return card_; }
    QLabel* rewriteSummary() const { return rewriteSummary_; }
    ui::LongTextView* rewriteText() const { return rewriteText_; }
    QPushButton* useButton() const { return use_; }
    QPushButton* discardButton() const { return discard_; }

    // The actions behind the controls.
    void insertContextField(const QString& name);
    void startRefinement();
    void useRewrite();
    void discardRewrite();

signals:
    // A refinement ended (a rewrite, an error, or nothing because its agent went).
    void refinementFinished(const lumisk::Uuid& agentID);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void dragBy(double translation);
    void setEditorHeight(double height);
    void rebuildContextMenu();
    void showRefinement();
    void finishRefinement(const Uuid& agentID, std::optional<lumisk::Result<Refiner::Result>> outcome);

    QPointer<model::AppState> state_;
    Uuid agentID_;
    double height_ = kDefaultHeight;
    std::optional<double> dragStartHeight_;
    mutable std::map<Uuid, Refinement> refinements_;
    bool syncing_ = false;

    QLabel* tokens_;
    QToolButton* contextButton_;
    QMenu* contextMenu_;
    QPlainTextEdit* editor_;
    AgentInstructionsResizeBar* resizeBar_;
    QPushButton* refine_;
    ui::Spinner* spinner_;
    ui::BreakAnywhereLabel* error_;
    QWidget* card_;
    QLabel* rewriteSummary_;
    ui::LongTextView* rewriteText_;
    QPushButton* use_;
    QPushButton* discard_;
};

}  // namespace lumisk::screens
