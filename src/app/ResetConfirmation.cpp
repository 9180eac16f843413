#include "app/ResetConfirmation.hpp"

#include <QPointer>

#include "ui/Alerts.hpp"
#include "ui/Text.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

bool confirmAndResetProject(model::AppState& state, QWidget* parent)
{
    AlertSpec spec;
    spec.kind = AlertSpec::Kind::warning;
    spec.text = QStringLiteral("Reset this project?");
    spec.informativeText =
        QStringLiteral("This removes every source, chunk, variant, and test question in \"") +
        qs(state.project().name) + QStringLiteral("\". You can undo it with ") + shortcutText("Ctrl+Z") +
        QStringLiteral(" right after.");
    spec.buttons = {QStringLiteral("Reset Project"), QStringLiteral("Cancel")};
    spec.destructiveButton = 0;
    spec.cancelButton = 1;
    spec.returnButton = 0;  // the platform's default keys: a reset is one undo step
    QPointer<model::AppState> guarded(&state);
    // The alert is application-modal; the window may have gone by the time it is answered.
    if (Alerts::run(spec, parent) != 0 || !guarded) return false;
    guarded->resetProject();
    return true;
}

}  // namespace lumisk::app
