#pragma once
// The welcome window, "Welcome to Lumisk Studio": the application with New Project and Open
// Existing Project… on the left, the recent projects on the right, and whether the window shows at
// launch. It holds no document: it asks the document controller, and the project window that opens
// closes it. Its size follows its content (821 × 500); it opens centred on the screen each time it
// is shown, cannot be minimized and is dragged by its background.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "app/RecentProjects.hpp"

class QCheckBox;
class QListWidget;
class QMenu;
class QPushButton;
class QStackedWidget;

namespace lumisk::app {

class StudioApplication;
class WelcomeActionButton;

class WelcomeWindow : public QWidget {
    Q_OBJECT

public:
    static QString title() { return QStringLiteral("Welcome to Lumisk Studio"); }

    explicit WelcomeWindow(StudioApplication* application, QWidget* parent = nullptr);

    // Reads the recent projects again; keeps the selection when it is still listed, else selects
    // the first row.
    void reloadRecents();
    // Opens a recent project; a failure is shown in "Couldn't open the project" and the list reloads.
    QCoro::Task<> openRecent(QString path);

    const std::vector<RecentProject>& recents() const { return recents_; }
    const QString& selection() const { return selection_; }
    void setSelection(const QString& path);

    // Parts, for tests and screenshots.
    WelcomeActionButton* newProjectTile() const { return newTile_; }
    WelcomeActionButton* openProjectTile() const { return openTile_; }
    QCheckBox* showAtLaunchBox() const { return showAtLaunch_; }
    QListWidget* recentsList() const { return list_; }
    QPushButton* openButton() const { return open_; }
    bool showsEmptyState() const;
    // The context menu of a row ("Open", "Show in file manager"); empty for no row.
    QMenu* contextMenu(const QString& path, QWidget* parent);

    // Whether the first welcome window of the process is still to appear.
    static bool& firstAppearancePending();

signals:
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* buildLeftColumn();
    QWidget* buildRightColumn();
    void openSelection();
    void centreOnScreen();

    StudioApplication* application_;
    std::vector<RecentProject> recents_;
    QString selection_;
    bool syncing_ = false;
    WelcomeActionButton* newTile_ = nullptr;
    WelcomeActionButton* openTile_ = nullptr;
    QCheckBox* showAtLaunch_ = nullptr;
    QStackedWidget* recentsStack_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* open_ = nullptr;
};

}  // namespace lumisk::app
