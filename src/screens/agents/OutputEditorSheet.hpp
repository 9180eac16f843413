#pragma once
// The modal sheet in which an output is edited as a copy: "Returns" Text, Enum or Object, the case
// or property editors over a draft model, an import from type declarations, an advisory
// validation message, and "Cancel" / "Save". Only "Save" hands the draft over; the entries of the
// kind not chosen are kept while the sheet is open, so switching kinds loses nothing.
//
// Ctrl+Z inside the sheet takes back the draft's last edit (a run of typing in one field is one
// step); the window's own undo sees only the save.

#include <QPointer>
#include <functional>

#include "model/AgentRecords.hpp"
#include "ui/DialogPlacement.hpp"

class QAbstractButton;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace lumisk::screens {

class GenerableImportSheet;
class OutputTypeModel;

class OutputEditorSheet : public ui::Sheet {
    Q_OBJECT

public:
    using SaveAction = std::function<void(const wire::AgentOutputKind&)>;

    OutputEditorSheet(const wire::AgentOutputKind& output, SaveAction onSave, QWidget* parent = nullptr);

    OutputTypeModel* draftModel() const { return draft_; }
    const wire::AgentOutputKind& draft() const;
    // The validation message of the draft; empty when there is none.
    QString validationMessage() const;

    QAbstractButton* kindButton(wire::AgentOutputKind::Kind kind) const;
    QPushButton* importButton() const { return import_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* validationLabel() const { return validationText_; }
    QWidget* kindContent() const { return content_; }
    GenerableImportSheet* importSheet() const;  // while it is open

    // The kind picker's write: Text keeps both caches; Enum and Object bring back what was entered.
    void chooseKind(wire::AgentOutputKind::Kind kind);
    // The import sheet's action: the draft becomes the output; its kind's cache takes its entries.
    void importOutput(const wire::AgentOutputKind& output);

private:
    void openImport();
    void draftChanged();
    void showKindContent();

    OutputTypeModel* draft_;
    SaveAction onSave_;
    std::vector<wire::AgentEnumCase> cachedEnumCases_;
    std::vector<wire::AgentProperty> cachedObjectProperties_;
    std::optional<wire::AgentOutputKind::Kind> shownKind_;
    QPushButton* import_;
    std::vector<QToolButton*> kindButtons_;
    QScrollArea* scroller_;
    QWidget* content_ = nullptr;
    QWidget* validation_;
    QLabel* validationText_;
    QPushButton* cancel_;
    QPushButton* save_;
    QPointer<GenerableImportSheet> importSheet_;
};

}  // namespace lumisk::screens
