#pragma once
// The detail of a selected knowledge index: the header row (the index's name, editable in place,
// and its source and chunk counts), the top bar, and the page of the selected tab, built afresh each
// time the tab changes. The header shows the index the navigator selection names and is left out
// when none has that id; the top bar and the pages work on the document's selected index.

#include <QPointer>
#include <QWidget>

#include "app/PageFactory.hpp"
#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"
#include "model/ChangeWatcher.hpp"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace lumisk::screens {

}  // namespace lumisk::screens

namespace lumisk::app {
class TopBarView;
}  // namespace lumisk::app

namespace lumisk::screens {

class RagWorkspace : public QWidget, public app::ItemPage {
    Q_OBJECT

public:
    RagWorkspace(model::AppState* state, const Uuid& indexID, QWidget* parent = nullptr);

    // The navigator selection moved to another index.
    void setIndexID(const Uuid& indexID);
    void showItem(const Uuid& id) override { setIndexID(id); }

    QWidget* headerRow() const { return header_; }
    QLineEdit* nameField() const { return name_; }
    QLabel* captionLabel() const { return caption_; }
    app::TopBarView* topBar() const { return topBar_; }
    QWidget* page() const { return page_; }

    // "1 source · 12 chunks", "0 sources · 0 chunks".
    static QString caption(const model::RAGIndex& index);

private:
    model::ChangeWatcher* watcher_ = nullptr;
    void refreshHeader();
    void showPage();

    QPointer<model::AppState> state_;
    Uuid indexID_;
    QWidget* header_;
    QWidget* headerDivider_;
    QLineEdit* name_;
    QLabel* caption_;
    app::TopBarView* topBar_;
    QVBoxLayout* column_;
    QWidget* page_ = nullptr;
    model::AppTab pageTab_ = model::AppTab::sources;
};

}  // namespace lumisk::screens
