/*
 * Shows the start window and keeps its list of recent projects in step with what
 * loadRecentProjects returns. reloadRecents rebuilds the rows when the window is shown, when a
 * window of the application takes the focus and after a failed opening. The selected project is
 * held as a path in selection_, not as a row, so it survives a rebuild; the Open button is enabled
 * exactly while that path is set. Double-click, Return, the Open button and the context menu all
 * end in openRecent, which hands the path to the document controller and waits for the outcome.
 */
#include "app/WelcomeWindow.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include "app/DocumentController.hpp"
#include "app/FileManager.hpp"
#include "app/RecentProjectRow.hpp"
#include "app/StudioApplication.hpp"
#include "app/WelcomeActionButton.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"
#include "ui/TextLine.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

namespace {
constexpr int kLeftWidth = 460, kRightWidth = 360, kHeight = 500;
// Each list item carries its project's path under this role; the handlers identify a project by it
// and not by row number, which changes with a reload.
constexpr int kPathRole = Qt::UserRole;
}  // namespace

// Returned by reference so that showEvent can clear it. The flag is shared by all welcome windows
// of the process.
bool& WelcomeWindow::firstAppearancePending()
{
    static bool pending = true;
    return pending;
}

// CustomizeWindowHint drops the default title bar controls, so just the ones named after it come
// back: a title and a close button.
WelcomeWindow::WelcomeWindow(StudioApplication* application, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      application_(application)
{
    setWindowTitle(title());
    setWindowIcon(QIcon(Icons::original(QStringLiteral("lumisk.app"), 64)));
    // An accepted close also destroys the window, so code that resumes later must check that it
    // still exists, as openRecent does.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildLeftColumn());
    row->addWidget(divider(Qt::Vertical, this));
    row->addWidget(buildRightColumn());
    // 460 + 1 + 360 = 821 wide, the single pixel being the divider's; the row has no margins or
    // spacing to add to it.
    setFixedSize(kLeftWidth + 1 + kRightWidth, kHeight);

    // The application's commands answer here too (New, Open, Quit, this window).
    addActions({application_->newProjectAction(), application_->openProjectAction(),
                application_->quitAction(), application_->welcomeAction()});
    // Return opens the selected row, as the default button would.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &WelcomeWindow::openSelection);
    // Any window becoming key may mean a project file was added or removed.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        // The window is null when the focus leaves the application, and a hidden welcome window
        // has no need of fresh rows, since showEvent reloads them.
        if (window && isVisible()) reloadRecents();
    });
}

QWidget* WelcomeWindow::buildLeftColumn()
{
    auto* column = new QWidget(this);
    column->setFixedWidth(kLeftWidth);
    // A plain child widget doesn't fill its background by itself; without this the palette colour
    // set below would not show.
    column->setAutoFillBackground(true);
    QPalette palette = column->palette();
    palette.setColor(QPalette::Window, Colors::controlBackground());
    column->setPalette(palette);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(40, 36, 40, 20);
    stack->setSpacing(0);

    auto* icon = new QLabel(column);
    icon->setPixmap(Icons::original(QStringLiteral("lumisk.app"), 112));
    icon->setAlignment(Qt::AlignCenter);
    stack->addWidget(icon);
    stack->addSpacing(12);
    auto* name = new QLabel(QStringLiteral("Lumisk Studio"), column);
    name->setFont(Fonts::displayTitle());
    name->setAlignment(Qt::AlignCenter);
    stack->addWidget(name);
    stack->addSpacing(2);
    const QString version = QCoreApplication::applicationVersion();
    QLabel* versionLine = secondaryLabel(version.isEmpty() ? QString() : QStringLiteral("Version ") + version,
                                         Fonts::bodySmall(), column);
    versionLine->setAlignment(Qt::AlignCenter);
    // Keeps the height of a line even when there is no version to show, so the tiles below stay
    // where they are.
    versionLine->setMinimumHeight(oneLineHeight(versionLine->font()));
    stack->addWidget(versionLine);
    stack->addSpacing(30);

    newTile_ = new WelcomeActionButton(QStringLiteral("New Project"),
                                       QStringLiteral("Start from your sources and build an index"),
                                       QStringLiteral("doc.badge.plus"), shortcutText("Ctrl+N"), column);
    openTile_ = new WelcomeActionButton(QStringLiteral("Open Existing Project\u2026"),
                                        QStringLiteral("Choose a Lumisk project on this computer"),
                                        QStringLiteral("folder"), shortcutText("Ctrl+O"), column);
    connect(newTile_, &QAbstractButton::clicked, this, [this] { application_->documents()->newDocument(); });
    connect(openTile_, &QAbstractButton::clicked, this,
            [this] { application_->documents()->openDocumentWithChooser(this); });
    stack->addWidget(newTile_);
    stack->addSpacing(4);
    stack->addWidget(openTile_);
    stack->addStretch(1);
    stack->addSpacing(16);

    showAtLaunch_ = new QCheckBox(QStringLiteral("Show this window when Lumisk Studio opens"), column);
    showAtLaunch_->setFont(Fonts::detailText());
    setTextColor(showAtLaunch_, Colors::secondary());
    // Ticked when nothing is stored yet. The box is set before the signal is connected, so reading
    // the setting doesn't write it back.
    showAtLaunch_->setChecked(QSettings().value(StudioApplication::showWelcomeKey(), true).toBool());
    connect(showAtLaunch_, &QCheckBox::toggled, this,
            [](bool checked) { QSettings().setValue(StudioApplication::showWelcomeKey(), checked); });
    stack->addWidget(showAtLaunch_, 0, Qt::AlignHCenter);
    return column;
}

QWidget* WelcomeWindow::buildRightColumn()
{
    auto* column = new QWidget(this);
    column->setFixedWidth(kRightWidth);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    QLabel* header = secondaryLabel(
        QStringLiteral("RECENT PROJECTS"),
        Fonts::withTracking(Fonts::withWeight(Fonts::detailText(), QFont::DemiBold), 0.4), column);
    header->setContentsMargins(16, 20, 16, 0);
    stack->addWidget(header);

    recentsStack_ = new QStackedWidget(column);
    // The empty state.
    auto* empty = new QWidget(recentsStack_);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch(1);
    auto* clock = new QLabel(empty);
    clock->setPixmap(Icons::pixmap(QStringLiteral("clock"), 36, Colors::secondary()));
    clock->setAlignment(Qt::AlignCenter);
    auto* emptyTitle = new QLabel(QStringLiteral("No recent projects"), empty);
    emptyTitle->setFont(Fonts::withWeight(Fonts::systemFont(17), QFont::Bold));
    emptyTitle->setAlignment(Qt::AlignCenter);
    QLabel* emptyText = secondaryLabel(QStringLiteral("Projects you create or open will show up here."),
                                       Fonts::bodySmall(), empty);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    emptyColumn->addWidget(clock);
    emptyColumn->addWidget(emptyTitle);
    emptyColumn->addWidget(emptyText);
    emptyColumn->addStretch(1);
    // Added first, so this is page 0 and the list is page 1; showsEmptyState and reloadRecents
    // rely on that order.
    recentsStack_->addWidget(empty);

    // The list and its footer.
    auto* listPage = new QWidget(recentsStack_);
    auto* listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    list_ = new QListWidget(listPage);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    // Rows take the list's width and cut long folders in the middle; they never scroll sideways.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // While reloadRecents refills the list, clearing it would report an empty selection and wipe
    // the path about to be selected again; syncing_ blocks that. Outside a reload, this handler is
    // what carries a click on a row into selection_ and the Open button.
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        if (syncing_) return;
        const QList<QListWidgetItem*> selected = list_->selectedItems();
        selection_ = selected.isEmpty() ? QString() : selected.first()->data(kPathRole).toString();
        open_->setEnabled(!selection_.isEmpty());
    });
    connect(list_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { openRecent(item->data(kPathRole).toString()); });
    connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QListWidgetItem* item = list_->itemAt(at);
        // A click below the last row finds no item and gives an empty menu. That one is deleted
        // here because it is never shown, so WA_DeleteOnClose would not free it.
        QMenu* menu = contextMenu(item ? item->data(kPathRole).toString() : QString(), this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        if (menu->isEmpty()) {
            delete menu;
            return;
        }
        menu->popup(list_->viewport()->mapToGlobal(at));
    });
    listColumn->addWidget(list_, 1);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 0, 12, 12);
    footer->addWidget(secondaryLabel(QStringLiteral("Double-click to open"), Fonts::captionText(), listPage));
    footer->addStretch(1);
    open_ = new QPushButton(QStringLiteral("Open"), listPage);
    open_->setDefault(true);
    connect(open_, &QPushButton::clicked, this, &WelcomeWindow::openSelection);
    footer->addWidget(open_);
    listColumn->addLayout(footer);
    recentsStack_->addWidget(listPage);
    stack->addWidget(recentsStack_, 1);
    return column;
}

bool WelcomeWindow::showsEmptyState() const
{
    return recentsStack_->currentIndex() == 0;
}

// Settles the selection before touching the list, then rebuilds every row. With A, B and C listed
// and B selected, a reload that no longer finds B clears the selection and takes A; if nothing is
// left, the selection stays empty, Open is disabled and the empty page shows.
void WelcomeWindow::reloadRecents()
{
    recents_ = loadRecentProjects();
    bool listed = false;
    for (const RecentProject& project : recents_) listed = listed || project.path == selection_;
    if (!listed) selection_.clear();
    if (selection_.isEmpty() && !recents_.empty()) selection_ = recents_.front().path;

    syncing_ = true;
    list_->clear();
    // Taken once, so that all rows are given the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    for (const RecentProject& project : recents_) {
        auto* item = new QListWidgetItem(list_);
        item->setData(kPathRole, project.path);
        auto* row = new RecentProjectRow(project, now);
        // The list doesn't size an item from its widget, so the height is passed on by hand. The
        // width of 1 keeps a long row from asking for more than the list has.
        item->setSizeHint(QSize(1, row->sizeHint().height()));
        // The list takes ownership of the row widget and frees it when the item goes.
        list_->setItemWidget(item, row);
        if (project.path == selection_) item->setSelected(true);
    }
    syncing_ = false;
    // The selection handler was silenced during the refill, so the button is brought up to date
    // here.
    open_->setEnabled(!selection_.isEmpty());
    recentsStack_->setCurrentIndex(recents_.empty() ? 0 : 1);
}

// Changes the rows and lets the selection handler update selection_ and the Open button. A path
// that isn't listed leaves no row selected; the block at the end then clears both directly,
// without depending on a signal.
void WelcomeWindow::setSelection(const QString& path)
{
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        item->setSelected(item->data(kPathRole).toString() == path);
    }
    if (list_->selectedItems().isEmpty()) {
        selection_.clear();
        open_->setEnabled(false);
    }
}

// The menu belongs to the given parent. Its actions hold their own copy of the path, so they still
// work if the list is rebuilt while the menu is open.
QMenu* WelcomeWindow::contextMenu(const QString& path, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    if (path.isEmpty()) return menu;
    menu->addAction(QStringLiteral("Open"), this, [this, path] { openRecent(path); });
    menu->addAction(QStringLiteral("Show in file manager"), this, [path] { revealInFileManager(path); });
    return menu;
}

// Return and Enter arrive here without passing through the button, so its enabled state is checked
// again.
void WelcomeWindow::openSelection()
{
    if (!selection_.isEmpty() && open_->isEnabled()) openRecent(selection_);
}

// The path is taken by value because the coroutine outlives the call that started it, and the row
// it came from may be gone by then. The window itself can be closed and deleted during the wait,
// hence the QPointer test before the reload.
QCoro::Task<> WelcomeWindow::openRecent(QString path)
{
    QPointer<WelcomeWindow> self(this);
    const bool opened = co_await application_->documents()->openDocumentReportingErrors(path, this);
    // A file that has gone since drops out of the list.
    if (!opened && self) self->reloadRecents();
}

// On a free area of 1920 × 1040 starting at 0, 0, the 821 × 500 content lands at x = 960 - 410 =
// 550 and y = 520 - 250 = 270.
void WelcomeWindow::centreOnScreen()
{
    // The screen the user works on: the pointer's, else the primary one.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // screenAt gives null when the pointer is on no screen; with no screen at all the window is
    // left unplaced.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame is not known before the window is first mapped, so the content is what is centred.
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

void WelcomeWindow::showEvent(QShowEvent* event)
{
    // Placed by us, not left to the window manager, and before the window is mapped. A spontaneous
    // show (the window manager restoring it) keeps where it was.
    if (!event->spontaneous()) centreOnScreen();
    QWidget::showEvent(event);
    reloadRecents();
    // Started by opening a project file: the first welcome window steps aside.
    if (firstAppearancePending()) {
        // Cleared whether or not a document is open, so a welcome window shown later stays up
        // beside open projects.
        firstAppearancePending() = false;
        // Queued, so the close runs from the event loop after this show has been dealt with, not
        // in the middle of it.
        if (!application_->documents()->documents().isEmpty())
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

// The base class handles the event first, so closed() is emitted just for a close that was
// accepted. The window still exists at that point; WA_DeleteOnClose takes effect afterwards.
void WelcomeWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted()) emit closed();
}

// Presses that a child widget handles, such as those on the buttons, don't get this far. Where the
// platform can't start a system move, startSystemMove returns false and the press gets the default
// handling.
void WelcomeWindow::mousePressEvent(QMouseEvent* event)
{
    // Dragging anywhere on the background moves the window.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

}  // namespace lumisk::app
