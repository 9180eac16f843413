#pragma once
// The bar across the top of a knowledge index's workspace: the Build button (with an orange dot
// while the settings changed since the last build), the tab strip of the six pages, the state of
// the last build or the progress of a running enrichment, and the selected index's chunk and token
// totals. It works on the document's selected index and redraws from the document's notices.
// The tab strip is 460 wide and keeps its place whatever the status and the chip show. Where the
// window is short of room, the status (at most 220, its lines centred) and the chip give way in equal
// measure: their texts end in "…" and show whole in their tooltips.
// The Build button and the tabs are the registry's Build and Go commands: Ctrl+B belongs to the
// Build menu's "Build" item, the same command under the same rule, so the button only shows the
// shortcut in its tooltip.

#include <QPointer>
#include <QWidget>
#include <array>

#include "model/AppState.hpp"

class QLabel;
class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace lumisk::ui {
class ElidedLabel;
class TabStripButton;
}  // namespace lumisk::ui

namespace lumisk::app {

class CommandActions;

class TopBarView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 46;

    explicit TopBarView(model::AppState* state, QWidget* parent = nullptr);

    // Built at least once, the current variant's build settings differ from the last build's, and
    // the selected index isn't enriching.
    static bool needsRebuild(const model::AppState& state);

    QToolButton* buildButton() const { return build_; }
    QWidget* rebuildDot() const { return dot_; }
    ui::TabStripButton* tabButton(model::AppTab tab) const;
    QString statusText() const;  // the status area's lines, joined by a line break
    QProgressBar* progressBar() const { return progress_; }
    ui::ElidedLabel* chipLabel() const { return chip_; }
    QWidget* tabStrip() const { return tabStrip_; }
    QStackedWidget* statusArea() const { return status_; }
    QWidget* chip() const { return chipFrame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void refreshTabs();
    void showStatus(QWidget* page);

    QPointer<model::AppState> state_;
    CommandActions* commands_;
    QToolButton* build_;
    QWidget* dot_;
    QWidget* tabStrip_;
    std::array<ui::TabStripButton*, 6> tabs_{};
    QStackedWidget* status_;
    QWidget* enriching_;
    QWidget* built_;
    QLabel* enrichingLine_;
    QProgressBar* progress_;
    QLabel* notBuilt_;
    QLabel* builtSymbol_;
    QLabel* builtHeadline_;
    QLabel* builtTime_;
    ui::ElidedLabel* chip_;
    QWidget* chipFrame_;
};

}  // namespace lumisk::app
