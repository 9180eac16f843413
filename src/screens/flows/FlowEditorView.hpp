#pragma once
// The detail of the window while a flow is selected: a header bar (the flow's name, its kind, its
// hop limit, whether it is ready to run, and the package export), below it the canvas beside the
// inspector, and below those the debug area, resized by dragging the handle above it.
//
// One editor serves a window: the shell hands it each flow the navigator selects (showItem), and
// the editor then shows that flow as a new editor would: the canvas at zoom 1 without pan, the
// debug area's view state started over, and its height and expansion read again from the user
// settings that every editor in every window shares. The canvas and the debug area plug into their
// slots (setCanvas, setDebugArea).
//
// An export belongs to the flow shown when it started: showing another flow shows no export running
// and no outcome, as a new editor would, while the export runs on to its end unseen. Otherwise its
// outcome is shown in an alert once it ends.

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/PageFactory.hpp"
#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"
#include "model/ChangeWatcher.hpp"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QVBoxLayout;

namespace lumisk::screens {

class FlowDetailsView;
class PaneResizeHandle;

class FlowEditorView : public QWidget, public app::ItemPage {
    Q_OBJECT

public:
    // The canvas's view of the flow shown.
    struct CanvasViewState {
        double zoom = 1.0;
        QPointF pan;
    };

    static constexpr double kMinDebugHeight = 140;
    static constexpr double kDefaultDebugHeight = 240;
    static constexpr int kMinCanvasWidth = 320;
    // The inspector's width when the editor is first shown: a property row's controls fit beside
    // each other without scrolling.
    static constexpr int kInspectorWidth = 340;
    static constexpr int kMinInspectorWidth = 220;
    static constexpr int kMaxInspectorWidth = 480;

    FlowEditorView(model::AppState* state, const Uuid& flowID, QWidget* parent = nullptr);
    ~FlowEditorView() override;

    // Shows another flow as a new editor would.
    void showItem(const Uuid& id) override;
    const Uuid& flowID() const { return flowID_; }

    // The shown flow's canvas state, lent to the canvas: zoom 1 and no pan when a flow is shown.
    CanvasViewState& canvasState() { return canvasState_; }

    // The slots. The editor takes ownership of the widget and removes the one it replaces.
    void setCanvas(QWidget* canvas);
    QWidget* canvas() const { return canvas_; }
    void setDebugArea(QWidget* debugArea);
    QWidget* debugArea() const { return debugArea_; }
    FlowDetailsView* inspector() const { return inspector_; }
    QSplitter* split() const { return split_; }

    // The stored settings "flowDebugAreaHeight" and "flowDebugAreaExpanded".
    static double storedDebugAreaHeight();
    static void storeDebugAreaHeight(double height);
    static bool storedDebugAreaExpanded();
    void setDebugAreaExpanded(bool expanded);
    // The largest height the debug area may take in the editor area's present height.
    double maxDebugHeight() const;
    PaneResizeHandle* resizeHandle() const { return handle_; }

    // Header bar.
    QWidget* header() const { return header_; }
    QLineEdit* nameField() const { return name_; }
    QLabel* kindBadge() const { return kindBadge_; }
    QLabel* hopsLabel() const { return hops_; }
    QLabel* readinessLabel() const { return readiness_; }
    QPushButton* exportButton() const { return exportButton_; }
    QProgressBar* exportProgress() const { return exportProgress_; }

    // The package export: the folder chooser, then the export of every flow into the folder.
    bool isExporting() const { return isExporting_; }
    void startExport(const QString& folder);
    // Replaces the folder chooser (tests); an empty function restores the system's.
    using FolderChooser = std::function<QString(QWidget* parent)>;
    static void setFolderChooser(FolderChooser chooser);

signals:
    // The editor shows another flow (the canvas and the debug area follow it).
    void flowShown(const lumisk::Uuid& flowID);
    // An export ended and its alert was closed.
    void exportFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader(QVBoxLayout* column);
    void refreshHeader();
    void layoutDebugArea();
    void chooseExportDestination();
    void showExportOutcome(bool isSuccess, const QString& message, const QString& rawOutput);
    void setExporting(bool exporting);

    QPointer<model::AppState> state_;
    Uuid flowID_;
    model::ChangeWatcher* watcher_ = nullptr;
    CanvasViewState canvasState_;

    QWidget* header_ = nullptr;
    QWidget* headerDivider_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* kindBadge_ = nullptr;
    QLabel* hops_ = nullptr;
    QLabel* readinessIcon_ = nullptr;
    QLabel* readiness_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QProgressBar* exportProgress_ = nullptr;

    QWidget* area_ = nullptr;
    QVBoxLayout* areaColumn_ = nullptr;
    QSplitter* split_ = nullptr;
    QWidget* canvasFrame_ = nullptr;
    QWidget* canvas_ = nullptr;
    FlowDetailsView* inspector_ = nullptr;
    QWidget* handleLine_ = nullptr;
    PaneResizeHandle* handle_ = nullptr;
    QWidget* debugFrame_ = nullptr;
    QWidget* debugArea_ = nullptr;
    bool isDebugAreaExpanded_ = true;

    bool isExporting_ = false;
    // Counts the flows shown: an export whose count is no longer current shows nothing.
    int shownCount_ = 0;
};

}  // namespace lumisk::screens
