// A second studio process beside the one in the document tests, on the same project file:
//
//   second_studio <project file> <answer>
//
// It opens the file in a studio of its own and says "opened". At the next line on its standard
// input it adds an agent and saves; any question is answered with the button titled <answer> and
// printed as "asked: <question>". Then it says "saved" or "not saved" and ends.

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/DocumentController.hpp"
#include "app/ProjectWindow.hpp"
#include "app/StudioApplication.hpp"
#include "screens/Screens.hpp"
#include "ui/Alerts.hpp"

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc != 3) {
        say(QStringLiteral("usage: second_studio <project file> <answer>"));
        return 2;
    }
    QApplication::setOrganizationName(QStringLiteral("LumiskTests"));
    QApplication::setApplicationName(QStringLiteral("SecondStudio"));
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString answer = QString::fromLocal8Bit(argv[2]);
    lumisk::ui::Alerts::setResponder([&](const lumisk::ui::AlertSpec& spec) {
        say(QStringLiteral("asked: ") + spec.text);
        const int index = static_cast<int>(spec.buttons.indexOf(answer));
        return index >= 0 ? index : spec.cancelButton;
    });

    lumisk::screens::registerAllScreens();
    lumisk::app::StudioApplication studio;
    studio.setQuitHandler([] {});
    lumisk::app::DocumentController* documents = studio.documents();
    const auto opened = QCoro::waitFor(documents->openDocument(path));
    if (!opened.window) {
        say(QStringLiteral("couldn't open: ") + opened.error);
        return 2;
    }
    say(QStringLiteral("opened"));

    std::string line;
    std::getline(std::cin, line);
    opened.window->appState()->addAgent();
    const bool saved = QCoro::waitFor(documents->saveDocument(opened.window));
    say(saved ? QStringLiteral("saved") : QStringLiteral("not saved"));
    opened.window->closeApproved();
    return 0;
}
