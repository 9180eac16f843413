#pragma once
// The sheet that adds text that comes from no file as a source of the selected index, or edits
// such a source. It only collects a title and a text: "Add" / "Save" hands both, as typed, to
// savePastedText, which chunks the text with the current settings like an imported file.
// Nothing reaches the document before that button; "Cancel", Escape or closing the sheet
// discards the edits. GUI thread.

#include <QPointer>
#include <optional>
#include <string>

#include "lumisk/core/Shared.hpp"
#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"
#include "ui/DialogPlacement.hpp"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lumisk::screens {

// What one presentation of the sheet is for: a new source, or the pasted-text source `editing`.
struct PasteSheetTarget {
    std::optional<Uuid> editing;

    static PasteSheetTarget makeNew() { return {}; }
    static PasteSheetTarget edit(Uuid id) { return {id}; }

    bool isNew() const { return !editing.has_value(); }
    // "new", or the edited source's id in upper case: one sheet per id.
    QString id() const;

    friend bool operator==(const PasteSheetTarget&, const PasteSheetTarget&) = default;
};

class PasteTextSheet : public ui::Sheet {
    Q_OBJECT

public:
    // Fills the fields once, from the selected index's source the target names (its name and
    // pasted text); a new target, or a source that is gone, starts empty.
    PasteTextSheet(model::AppState* state, PasteSheetTarget target, QWidget* parent = nullptr);

    const PasteSheetTarget& target() const { return target_; }
    QLabel* heading() const { return heading_; }
    QLineEdit* titleField() const { return title_; }
    QPlainTextEdit* textEditor() const { return text_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveButton() const { return save_; }  // "Add" or "Save"

private:
    void refreshSaveButton();
    void save();

    QPointer<model::AppState> state_;
    PasteSheetTarget target_;
    std::optional<Shared<std::string>> loaded_;  // the edited source's text as it was opened
    QLabel* heading_;
    QLineEdit* title_;
    QPlainTextEdit* text_;
    QPushButton* cancel_;
    QPushButton* save_;
};

}  // namespace lumisk::screens
