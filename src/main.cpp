// Lumisk Studio: hands control to the application's event loop. Project files named on the command
// line open in their own windows. Nothing of the flow runner is prepared here: the first Run or
// export of the session finds the packages, probes the toolchain and builds.
//
// Started where no window can open (no display set, the named display unreachable, the chosen
// platform not installed), it says why in one line on standard error and exits with status 1, before
// Qt starts.
//
// LUMISK_STARTUP_PROBE=1 prints the milliseconds from process start until the first window is
// exposed, then quits: how the launch time is measured.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/DisplayCheck.hpp"
#include "app/StudioApplication.hpp"
#include "lumisk/text/Text.hpp"
#include "screens/Screens.hpp"

namespace {

class StartupProbe : public QObject {
public:
    explicit StartupProbe(const QElapsedTimer& clock) : clock_(clock) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !reported_) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) {
                reported_ = true;
                std::printf("first window after %lld ms\n", static_cast<long long>(clock_.elapsed()));
                std::fflush(stdout);
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            }
        }
        return false;
    }

private:
    const QElapsedTimer& clock_;
    bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto problem = lumisk::app::noDisplayProblem(arguments, lumisk::app::systemDisplayProbes());
    if (problem) {
        std::fprintf(stderr, "%s\n", lumisk::text::printedLine(*problem).c_str());
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lumisk"));
    QApplication::setApplicationName(QStringLiteral("Studio"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lumisk Studio"));
    QApplication::setApplicationVersion(lumisk::app::StudioApplication::version());
    QGuiApplication::setDesktopFileName(QStringLiteral("lumisk-studio"));

    StartupProbe probe(clock);
    if (qEnvironmentVariableIsSet("LUMISK_STARTUP_PROBE")) application.installEventFilter(&probe);

    lumisk::screens::registerAllScreens();
    lumisk::app::StudioApplication studio;
    studio.launch(QApplication::arguments().mid(1));
    return QApplication::exec();
}
