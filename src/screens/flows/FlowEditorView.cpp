/*
 * Lays out a flow's page: a header over a canvas, an inspector and a debug area of adjustable
 * height. showItem moves these parts to another flow, partly by direct calls and partly through
 * the flowShown signal. The debug area's height and expansion live in QSettings, and
 * layoutDebugArea turns them into widget limits. An export runs as a coroutine on copies of the
 * project's data and reports back through a callback, which first checks that the page hasn't
 * moved to another flow since.
 */
#include "screens/flows/FlowEditorView.hpp"

#include <QCoro/QCoroTask>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

#include "flows/FlowEditing.hpp"
#include "runner/FlowExport.hpp"
#include "screens/flows/FlowDetailsView.hpp"
#include "screens/flows/PaneResizeHandle.hpp"
#include "screens/flows/canvas/FlowCanvasView.hpp"
#include "screens/flows/debug/FlowDebugAreaView.hpp"
#include "ui/Alerts.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/FileChoosers.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/NameField.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

using model::AppState;

namespace {

const QString kHeightKey = QStringLiteral("flowDebugAreaHeight");
const QString kExpandedKey = QStringLiteral("flowDebugAreaExpanded");

// One chooser for the whole process, made at first use. It starts as an empty function, which
// chooseExportDestination takes to mean the usual folder dialog.
FlowEditorView::FolderChooser& folderChooser()
{
    static FlowEditorView::FolderChooser chooser;
    return chooser;
}

// Stands in for a slot whose screen comes later: its title, centred.
QWidget* slotPlaceholder(const QString& symbol, const QString& title, QWidget* parent)
{
    return new app::PlaceholderPage(symbol, title, parent);
}

}  // namespace

FlowEditorView::FlowEditorView(AppState* state, const Uuid& flowID, QWidget* parent)
    : QWidget(parent), state_(state), flowID_(flowID), isDebugAreaExpanded_(storedDebugAreaExpanded())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(column);

    area_ = new QWidget(this);
    areaColumn_ = new QVBoxLayout(area_);
    areaColumn_->setContentsMargins(0, 0, 0, 0);
    areaColumn_->setSpacing(0);

    split_ = new QSplitter(Qt::Horizontal, area_);
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    canvasFrame_ = new QWidget(split_);
    canvasFrame_->setMinimumWidth(kMinCanvasWidth);
    auto* canvasColumn = new QVBoxLayout(canvasFrame_);
    canvasColumn->setContentsMargins(0, 0, 0, 0);
    canvas_ = new FlowCanvasView(state_, this, canvasFrame_);
    canvasColumn->addWidget(canvas_);
    inspector_ = new FlowDetailsView(state_, flowID_, split_);
    inspector_->setMinimumWidth(kMinInspectorWidth);
    inspector_->setMaximumWidth(kMaxInspectorWidth);
    split_->addWidget(canvasFrame_);
    split_->addWidget(inspector_);
    // Extra width goes to the canvas, so the inspector keeps its width when the window grows.
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 0);
    split_->setSizes({1000, kInspectorWidth});
    areaColumn_->addWidget(split_, 1);

    handleLine_ = divider(Qt::Horizontal, area_);
    areaColumn_->addWidget(handleLine_);
    // The handle gets functions rather than values because the stored height and the upper limit
    // change while the editor lives. A height it reports is stored first, since layoutDebugArea
    // reads it back from the settings.
    handle_ = new PaneResizeHandle(
        handleLine_, [] { return storedDebugAreaHeight(); },
        [this](double height) {
            storeDebugAreaHeight(height);
            layoutDebugArea();
        },
        [this] {
            return std::pair{kMinDebugHeight, maxDebugHeight()};
        });

    debugFrame_ = new QWidget(area_);
    auto* debugColumn = new QVBoxLayout(debugFrame_);
    debugColumn->setContentsMargins(0, 0, 0, 0);
    // setDebugArea swaps the widget that is there for a new one, so something has to be in the
    // layout before the real area is put in further down.
    debugArea_ = slotPlaceholder(QStringLiteral("ladybug"), QStringLiteral("Debug Area"), debugFrame_);
    debugColumn->addWidget(debugArea_);
    areaColumn_->addWidget(debugFrame_);
    // The debug area's upper limit depends on area_'s height, which changes with the window and
    // also when the header is hidden, so area_ itself is watched.
    area_->installEventFilter(this);
    column->addWidget(area_, 1);

    watcher_ = new model::ChangeWatcher(
        state_, {AppState::Field::flows, AppState::Field::agents, AppState::Field::tools},
        [this](const model::Changes&) { refreshHeader(); }, this);
    watcher_->setItemFilter(AppState::Field::flows, flowID_);
    auto* debugArea = new debug::FlowDebugAreaView(state_, flowID_, isDebugAreaExpanded_);
    // An expansion change made inside the debug area comes back to setDebugAreaExpanded, which
    // stores it and redoes the layout.
    connect(debugArea, &debug::FlowDebugAreaView::expandedChanged, this,
            &FlowEditorView::setDebugAreaExpanded);
    connect(this, &FlowEditorView::flowShown, debugArea, &debug::FlowDebugAreaView::setFlowID);
    setDebugArea(debugArea);
    refreshHeader();
    layoutDebugArea();
}

FlowEditorView::~FlowEditorView() = default;

void FlowEditorView::buildHeader(QVBoxLayout* column)
{
    header_ = new QWidget(this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    auto* symbol = new QLabel(header_);
    symbol->setPixmap(
        Icons::pixmap(QStringLiteral("point.3.connected.trianglepath.dotted"), 14, Colors::secondary()));
    row->addWidget(symbol);

    name_ = new ui::NameField(header_);
    name_->setPlaceholderText(QStringLiteral("Flow name"));
    name_->setFrame(false);
    name_->setFont(Fonts::withWeight(Fonts::systemFont(13), QFont::DemiBold));
    name_->setMaximumWidth(220);
    name_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // Every keystroke renames; the checkpoint's quiet period makes a burst one undo step.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (state_) state_->renameFlow(flowID_, utf8(text));
    });
    row->addWidget(name_);

    kindBadge_ = secondaryLabel({}, Fonts::caption(), header_);
    kindBadge_->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 7px; "
                       "padding: 2px 6px; }")
            .arg(Colors::css(Colors::faded(Colors::secondary(), 0.12)), Colors::css(Colors::secondary())));
    row->addWidget(kindBadge_);
    // A stored limit may have any number of digits: cut with "…" rather than widen the window.
    hops_ = elidedLabel({}, Fonts::caption(), Colors::secondary(), header_);
    row->addWidget(hops_);
    row->addStretch(1);

    readinessIcon_ = new QLabel(header_);
    row->addWidget(readinessIcon_);
    readiness_ = new QLabel(header_);
    readiness_->setFont(Fonts::caption());
    row->addWidget(readiness_);

    exportButton_ = new QPushButton(Icons::icon(QStringLiteral("shippingbox"), Colors::primary()),
                                    QStringLiteral("Export Package\u2026"), header_);
    exportButton_->setToolTip(QStringLiteral("Export every flow in this project to one C++ package (E1/E2)"));
    connect(exportButton_, &QPushButton::clicked, this, &FlowEditorView::chooseExportDestination);
    row->addWidget(exportButton_);
    exportProgress_ = new QProgressBar(header_);
    exportProgress_->setRange(0, 0);  // indeterminate
    exportProgress_->setTextVisible(false);
    exportProgress_->setFixedSize(60, 10);
    exportProgress_->setAccessibleName(QStringLiteral("Exporting"));
    exportProgress_->hide();
    row->addWidget(exportProgress_);

    column->addWidget(header_);
    headerDivider_ = divider(Qt::Horizontal, this);
    column->addWidget(headerDivider_);
}

// Moves the editor to another flow in place. flowID_ is set first because later steps look the
// flow up by it. flowShown goes out after the inspector and header have moved, so a listener that
// asks the editor finds the new flow. The layout comes last, when the debug area has its new
// expansion and flow.
void FlowEditorView::showItem(const Uuid& id)
{
    if (id == flowID_) return;
    flowID_ = id;
    // No export running and no outcome for the flow now shown; one that runs ends unseen.
    ++shownCount_;
    setExporting(false);
    // As a new editor: zoom 1 and no pan, and the stored height and expansion as they are now (an
    // editor in another window may have changed them).
    canvasState_ = {};
    isDebugAreaExpanded_ = storedDebugAreaExpanded();
    if (auto* area = qobject_cast<debug::FlowDebugAreaView*>(debugArea_))
        area->setExpanded(isDebugAreaExpanded_);
    watcher_->setItemFilter(AppState::Field::flows, flowID_);
    inspector_->setFlowID(flowID_);
    refreshHeader();
    emit flowShown(flowID_);
    layoutDebugArea();
}

void FlowEditorView::refreshHeader()
{
    if (!state_) return;
    const model::Flow* flow = state_->flow(flowID_);
    // A flow that is gone leaves out the header: no name can be written.
    header_->setVisible(flow != nullptr);
    headerDivider_->setVisible(flow != nullptr);
    // Set before the return for a missing flow because an export covers all flows and depends on
    // the project having one. Testing isExporting_ keeps a change during an export from enabling
    // the button again.
    exportButton_->setEnabled(!isExporting_ && !state_->flows().empty());
    if (!flow) return;
    const QString name = qs(flow->name);
    if (name_->text() != name) name_->setText(name);
    setTextIfChanged(kindBadge_, flow->kind == model::FlowKind::conversational
                                     ? QStringLiteral("Conversational")
                                     : QStringLiteral("Single-shot"));
    setTextIfChanged(hops_,
                     QStringLiteral("Max hops ") + QString::number(static_cast<long long>(flow->maxHops)));

    // Warnings don't count here: 3 warnings and no error read "Ready to run" in green, and 3
    // warnings with 1 error read "1 issue" in red. The inspector's heading counts both, so the two
    // numbers may differ.
    const auto issues = flows::flowIssues(*state_, flowID_);
    const auto errors = std::count_if(issues.begin(), issues.end(), [](const flows::FlowIssue& issue) {
        return issue.severity == flows::FlowIssue::Severity::error;
    });
    const QColor color = errors == 0 ? Colors::green() : Colors::red();
    readinessIcon_->setPixmap(Icons::pixmap(
        errors == 0 ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.octagon.fill"), 12,
        color));
    setTextIfChanged(readiness_, errors == 0
                                     ? QStringLiteral("Ready to run")
                                     : QString::number(errors) + (errors == 1 ? QStringLiteral(" issue")
                                                                              : QStringLiteral(" issues")));
    setTextColor(readiness_, color);
}

// ---- Slots ----

void FlowEditorView::setCanvas(QWidget* canvas)
{
    // The new canvas must be another widget than the present one, which is deleted here at once.
    // setParent makes the frame its owner and also hides it, hence the show at the end.
    canvas->setParent(canvasFrame_);
    // replaceWidget hands the old widget's layout item to the caller, who owns it. Deleting the
    // item doesn't delete the widget, so canvas_ needs a delete of its own.
    delete canvasFrame_->layout()->replaceWidget(canvas_, canvas);
    delete canvas_;
    canvas_ = canvas;
    canvas_->show();
}

void FlowEditorView::setDebugArea(QWidget* debugArea)
{
    // Works as setCanvas does, then redoes the layout because the collapsed height comes from the
    // new area's size hint. A widget that isn't a FlowDebugAreaView is accepted: the casts
    // elsewhere pass it over.
    debugArea->setParent(debugFrame_);
    delete debugFrame_->layout()->replaceWidget(debugArea_, debugArea);
    delete debugArea_;
    debugArea_ = debugArea;
    debugArea_->show();
    layoutDebugArea();
}

// ---- Debug area height ----

double FlowEditorView::storedDebugAreaHeight()
{
    // A stored value that isn't a number reads as 0; layoutDebugArea raises what is too low to
    // kMinDebugHeight.
    return QSettings().value(kHeightKey, kDefaultDebugHeight).toDouble();
}

void FlowEditorView::storeDebugAreaHeight(double height)
{
    // QSettings objects of one application share their values within the process, so the next read
    // gets this height even in another editor.
    QSettings().setValue(kHeightKey, height);
}

bool FlowEditorView::storedDebugAreaExpanded()
{
    return QSettings().value(kExpandedKey, true).toBool();
}

void FlowEditorView::setDebugAreaExpanded(bool expanded)
{
    QSettings().setValue(kExpandedKey, expanded);
    isDebugAreaExpanded_ = expanded;
    // Told before the layout runs, which takes the collapsed height from this area's size hint.
    if (auto* area = qobject_cast<debug::FlowDebugAreaView*>(debugArea_)) area->setExpanded(expanded);
    layoutDebugArea();
}

double FlowEditorView::maxDebugHeight() const
{
    // Leaves 220 of the area's height to what lies above the debug frame: an area 700 high allows
    // 480. In a low window the result is kMinDebugHeight, so the upper limit can't fall below the
    // lower one.
    return std::max(static_cast<double>(area_->height()) - 220, kMinDebugHeight);
}

bool FlowEditorView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == area_ && event->type() == QEvent::Resize) layoutDebugArea();
    return QWidget::eventFilter(watched, event);
}

void FlowEditorView::layoutDebugArea()
{
    // The stored height is never clamped when read; only what is shown is.
    handle_->setEnabled(isDebugAreaExpanded_);
    handle_->place();
    int debugMinimum = 0;
    if (isDebugAreaExpanded_) {
        // If 900 is stored and the area is 700 high, 480 shows, provided kMinDebugHeight is no
        // larger. In an area 1200 high the limit is 980, and the stored 900 shows in full again.
        const double shown = std::min(std::max(storedDebugAreaHeight(), kMinDebugHeight), maxDebugHeight());
        debugFrame_->setFixedHeight(static_cast<int>(shown));
        debugMinimum = static_cast<int>(kMinDebugHeight);
    } else {
        // Collapsed, the debug area takes the height of its collapsed form.
        debugFrame_->setMinimumHeight(0);
        // setFixedHeight sets both limits, so the minimum had to be cleared as well, or the frame
        // would keep its expanded height.
        debugFrame_->setMaximumHeight(debugArea_->sizeHint().height());
        debugMinimum = debugFrame_->maximumHeight();
    }
    // The frame's fixed height would otherwise hold the window at its size: the area may shrink to
    // the debug area's least height, and the resize then fits the frame to it.
    area_->setMinimumHeight(split_->minimumSizeHint().height() + handleLine_->sizeHint().height() +
                            debugMinimum);
}

// ---- Package export ----

void FlowEditorView::setFolderChooser(FolderChooser chooser)
{
    folderChooser() = std::move(chooser);
}

void FlowEditorView::chooseExportDestination()
{
    if (isExporting_ || !state_ || state_->flows().empty()) return;
    const QString folder =
        folderChooser()
            ? folderChooser()(this)
            : ui::chooseFile({ui::FileChoice::Kind::folder, QStringLiteral("Export Package"), {}, {}}, this);
    // Cancelling the chooser leaves everything as it was.
    if (folder.isEmpty()) return;
    // startExport tests isExporting_ and state_ again, since either may have changed while the
    // chooser was open.
    startExport(folder);
}

// Swaps the button for the progress bar and back, and sets the flag that bars a second export. It
// doesn't start or stop an export itself.
void FlowEditorView::setExporting(bool exporting)
{
    isExporting_ = exporting;
    exportButton_->setVisible(!exporting);
    exportProgress_->setVisible(exporting);
    exportButton_->setEnabled(!exporting && state_ && !state_->flows().empty());
}

void FlowEditorView::showExportOutcome(bool isSuccess, const QString& message, const QString& rawOutput)
{
    AlertSpec spec;
    spec.kind = isSuccess ? AlertSpec::Kind::information : AlertSpec::Kind::warning;
    spec.text = isSuccess ? QStringLiteral("Export Succeeded") : QStringLiteral("Export Failed");
    spec.informativeText = message;
    // The tool's raw output goes below the message for a failure and is left out on success.
    if (!isSuccess && !rawOutput.isEmpty()) spec.informativeText += QLatin1Char('\n') + rawOutput;
    spec.buttons = {QStringLiteral("OK")};
    spec.cancelButton = 0;
    Alerts::run(spec, this);
    emit exportFinished();
}

namespace {

// Runs detached on the GUI thread: the export tool runs off it, and the outcome comes back to the
// editor that started the export, when it is still there.
QCoro::Task<> exportInto(QPointer<FlowEditorView> editor, std::vector<model::Flow> flows,
                         std::vector<model::Agent> agents, std::vector<model::ToolDefinition> tools,
                         std::vector<model::RAGIndex> ragIndexes, std::string packageName,
                         std::filesystem::path destination, runner::ExportConsole console,
                         std::function<void(FlowEditorView*, const runner::ExportOutcome&)> finish)
{
    // The parameters are taken by value because they have to live on in the suspended coroutine,
    // after startExport has returned and its locals are gone.
    auto exporting =
        runner::exportFlows(std::move(flows), std::move(agents), std::move(tools), std::move(ragIndexes),
                            std::move(packageName), std::move(destination), console.line);
    const runner::ExportOutcome outcome = co_await std::move(exporting);
    // The console gets its outcome whether or not the editor is still there. The callback needs
    // the editor, and the QPointer is null if it was deleted during the wait.
    console.finish(outcome);
    if (editor) finish(editor, outcome);
}

}  // namespace

// The flag is set before the coroutine starts, so a second call returns at the guard. The task
// handle is dropped: a QCoro task goes on without it, and it holds its own copies of what it
// exports.
void FlowEditorView::startExport(const QString& folder)
{
    if (isExporting_ || !state_) return;
    setExporting(true);
    const std::string packageName = runner::flowPackageName(state_->project().name);
    // The tool's build shows in the console, as a run's does, and the console comes into view in
    // place of the trace.
    runner::ExportConsole console = runner::beginExportConsole(*state_, packageName);
    // While a flow is running, the console isn't put in place of its trace.
    if (auto* area = qobject_cast<debug::FlowDebugAreaView*>(debugArea_); area && !state_->isRunningFlow())
        area->showConsoleInPlaceOfTrace();
    // The project as it is now: edits made while the export runs don't reach it.
    (void)exportInto(QPointer<FlowEditorView>(this), state_->flows(), state_->agents(), state_->tools(),
                     state_->ragIndexes(), packageName,
                     std::filesystem::path(QFile::encodeName(folder).toStdString()), std::move(console),
                     [shown = shownCount_](FlowEditorView* editor, const runner::ExportOutcome& outcome) {
                         // Comparing ids wouldn't do: going from flow A to B and back to A gives
                         // the same id, but shownCount_ has grown by 2, so the earlier export's
                         // outcome is dropped. Returning before setExporting matters too, because
                         // showItem has already reset the flag and a newer export may have set it
                         // again.
                         if (editor->shownCount_ != shown) return;
                         editor->setExporting(false);
                         editor->showExportOutcome(outcome.isSuccess, qs(outcome.message),
                                                   qs(outcome.rawOutput));
                     });
}

}  // namespace lumisk::screens
