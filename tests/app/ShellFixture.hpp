#pragma once
// A fresh studio per test: empty settings, a temp folder for project files, the alerts answered by
// a script (and recorded), the file chooser answered by the test, and quitting recorded instead of
// ending the test program.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QSettings>
#include <QTest>
#include <deque>
#include <memory>

#include "app/AppCommands.hpp"
#include "app/ContentView.hpp"
#include "app/DocumentController.hpp"
#include "app/ProjectWindow.hpp"
#include "app/StudioApplication.hpp"
#include "app/WelcomeActionButton.hpp"
#include "app/WelcomeWindow.hpp"
#include "screens/knowledge/RagWorkspace.hpp"
#include "support/Screenshots.hpp"
#include "support/TempDir.hpp"
#include "ui/Alerts.hpp"
#include "ui/Text.hpp"

namespace lumisk::app::test {

using namespace lumisk::ui;
using namespace lumisk::screens;

// The knowledge-index workspace while one is selected in `window`, else null.
inline RagWorkspace* ragWorkspace(ProjectWindow* window)
{
    return qobject_cast<RagWorkspace*>(window->content()->detail());
}

// Lets the screens catch up with the document: they refresh once per turn of the event loop, and a
// refresh may ask for a layout pass of its own.
inline void settle()
{
    for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
}

// Once the screens have caught up, `widget` as drawn, written to the screenshots folder as `name`.
inline void saveShot(QWidget* widget, const QString& name)
{
    settle();
    const QImage image = widget->grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(lumisk::test::shotFile(name))) << utf8(name);
}

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        WelcomeWindow::firstAppearancePending() = true;
        Alerts::setResponder([this](const AlertSpec& spec) {
            alerts.push_back(spec);
            if (answers.empty()) return spec.cancelButton;
            const QString answer = answers.front();
            answers.pop_front();
            const int index = static_cast<int>(spec.buttons.indexOf(answer));
            return index >= 0 ? index : spec.cancelButton;
        });
        DocumentController::setFileChooser([this](bool saving, QWidget*, const QString&) {
            chooserCalls.push_back(saving);
            if (chosenPaths.empty()) return QString();
            const QString path = chosenPaths.front();
            chosenPaths.pop_front();
            return path;
        });
        studio = std::make_unique<StudioApplication>();
        studio->setQuitHandler([this] { ++quitCount; });
    }

    void TearDown() override
    {
        studio.reset();
        QApplication::processEvents();
        Alerts::setResponder({});
        DocumentController::setFileChooser({});
    }

    QString path(const char* name) const { return QString::fromStdString(folder.file(name).string()); }

    // A new project window, shown and focused.
    ProjectWindow* newWindow()
    {
        ProjectWindow* window = studio->documents()->newDocument();
        focus(window);
        return window;
    }

    void focus(QWidget* window)
    {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        QApplication::processEvents();
    }

    template <class T>
    T run(QCoro::Task<T>&& task)
    {
        return QCoro::waitFor(std::move(task));
    }

    lumisk::test::TempDir folder;
    std::unique_ptr<StudioApplication> studio;
    std::vector<AlertSpec> alerts;
    std::deque<QString> answers;      // button titles, in the order the alerts come
    std::deque<QString> chosenPaths;  // what the file chooser answers
    std::vector<bool> chooserCalls;   // saving?
    int quitCount = 0;
};

}  // namespace lumisk::app::test
