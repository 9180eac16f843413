#pragma once
// Every question and alert the shell asks goes through here, so each one is described by its texts
// and buttons, and tests can answer it without a modal loop. By default an application-modal
// message box is run. Its texts carry names the user typed and file names, so every one of them is
// shown as plain text, never as markup. GUI thread only.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMessageBox;
class QPushButton;
class QWidget;

namespace lumisk::ui {

struct AlertSpec {
    enum class Kind { information, warning, question };
    Kind kind = Kind::warning;
    QString text;             // the message in bold
    QString informativeText;  // the explanation under it
    QString detailedText;     // technical detail behind the box's "Show Details..." button; none when empty
    QStringList buttons;      // in order
    int destructiveButton = -1;
    int cancelButton = -1;  // Escape, and closing the box, answer this one
    // The button Return answers when the question names it, a destructive one included (a step
    // that undo takes back at once).
    std::optional<int> returnButton;

    // The button Return answers: returnButton when set; else the first, unless that one is
    // destructive (Return must not delete unasked); then the cancel button, or none.
    int defaultButton() const;
};

// What the user answered: the index of the button, or cancelButton when the box was dismissed.
using AlertResponder = std::function<int(const AlertSpec&)>;

class Alerts {
public:
    // Runs the alert and returns the chosen button's index.
    static int run(const AlertSpec& spec, QWidget* parent = nullptr);

    // A single "OK" alert naming what failed.
    static void inform(const QString& text, const QString& informativeText, QWidget* parent = nullptr);

    // Replaces the message box, until reset with an empty responder. Tests only.
    static void setResponder(AlertResponder responder);

    // The message box run() shows, not yet shown, with `buttons` in the order `spec` lists them. Shown, it is
    // as wide as its longest line of text (so a path stays on one line where it fits), at least
    // wide enough for its title, and no wider than the parent's window (or the screen).
    static std::unique_ptr<QMessageBox> makeBox(const AlertSpec& spec, QWidget* parent,
                                                std::vector<QPushButton*>& buttons);
};

}  // namespace lumisk::ui
