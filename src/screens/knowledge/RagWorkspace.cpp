/*
 * Shows one knowledge index: a header with its editable name and counts, a top bar, and the page
 * of the selected tab. A change watcher drives it, refreshing the header when the index changes
 * and swapping the page when the tab does. Typing in the name field goes straight to the state.
 * The header follows indexID_, which has to change together with the watcher's filter, while the
 * page is chosen by the tab alone.
 */
#include "screens/knowledge/RagWorkspace.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/PageFactory.hpp"
#include "app/TopBarView.hpp"
#include "knowledge/IndexStatistics.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/NameField.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::app;
using namespace lumisk::ui;

using model::AppState;

QString RagWorkspace::caption(const model::RAGIndex& index)
{
    const std::int64_t chunks = knowledge::totalChunkCount(index);
    const auto sources = static_cast<long long>(index.sources.size());
    return QString::number(sources) +
           (sources == 1 ? QStringLiteral(" source") : QStringLiteral(" sources")) +
           QStringLiteral(" \u00b7 ") + QString::number(chunks) + QStringLiteral(" chunks");
}

RagWorkspace::RagWorkspace(AppState* state, const Uuid& indexID, QWidget* parent)
    : QWidget(parent), state_(state), indexID_(indexID)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    header_ = new QWidget(this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    auto* symbol = new QLabel(header_);
    symbol->setPixmap(Icons::pixmap(QStringLiteral("books.vertical"), 14, Colors::secondary()));
    row->addWidget(symbol);
    name_ = new ui::NameField(header_);
    name_->setPlaceholderText(QStringLiteral("RAG name"));
    name_->setFrame(false);
    name_->setFont(Fonts::withWeight(Fonts::systemFont(13), QFont::DemiBold));
    name_->setMaximumWidth(220);
    name_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // Every keystroke renames; the checkpoint's quiet period makes a burst one undo step.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!state_) return;
        // Held until the rename has returned, so the watcher can tell this edit from one made
        // elsewhere. The watcher is created further down, which is early enough because textEdited
        // comes from typing, not from setText().
        const auto typing = watcher_->ownEdit();
        state_->renameRAGIndex(indexID_, utf8(text));
    });
    row->addWidget(name_);
    // The counts grow with the index: cut with "…" before they widen the window.
    caption_ = elidedLabel({}, Fonts::caption(), Colors::secondary(), header_);
    row->addWidget(caption_);
    row->addStretch(1);
    column_->addWidget(header_);
    headerDivider_ = divider(Qt::Horizontal, this);
    column_->addWidget(headerDivider_);

    topBar_ = new TopBarView(state_, this);
    column_->addWidget(topBar_);
    column_->addWidget(divider(Qt::Horizontal, this));

    // The header shows this index only: other indexes' progress ticks pass it by.
    watcher_ = new model::ChangeWatcher(
        state_, {AppState::Field::ragIndexes, AppState::Field::selectedTab},
        [this](const model::Changes& changes) {
            if (changes.has(AppState::Field::ragIndexes)) refreshHeader();
            // Comparing with the tab already shown keeps the current page, and whatever the user
            // has done in it, when the tab is reported without being different.
            if (changes.has(AppState::Field::selectedTab) && state_->selectedTab() != pageTab_) showPage();
        },
        this);
    watcher_->setItemFilter(AppState::Field::ragIndexes, indexID_);
    refreshHeader();
    showPage();
}

// The page stays as it is; the filter must move along, or the header would keep listening for the
// previous index.
void RagWorkspace::setIndexID(const Uuid& indexID)
{
    indexID_ = indexID;
    watcher_->setItemFilter(AppState::Field::ragIndexes, indexID_);
    refreshHeader();
}

void RagWorkspace::refreshHeader()
{
    const model::RAGIndex* index = state_->ragIndex(indexID_);
    header_->setVisible(index != nullptr);
    headerDivider_->setVisible(index != nullptr);
    const QString name = index ? qs(index->name) : QString();
    // setText() moves the cursor to the end and clears the field's undo history, so a name that
    // already matches is left alone.
    if (name_->text() != name) name_->setText(name);
    if (index) setTextIfChanged(caption_, caption(*index));
}

void RagWorkspace::showPage()
{
    pageTab_ = state_->selectedTab();
    QWidget* next = PageFactory::makePage(pageTab_, state_);
    next->setParent(this);
    if (page_) {
        // The new page takes over the old one's place in the layout along with its stretch.
        delete column_->replaceWidget(page_, next);  // the layout hands back the old item
        // The tab change may have started in the old page itself, so it is deleted only once
        // control is back in the event loop. Until then it is still a child of this widget and has
        // to be hidden.
        page_->deleteLater();
        page_->hide();
    } else {
        column_->addWidget(next, 1);
    }
    page_ = next;
    page_->show();
}

}  // namespace lumisk::screens
