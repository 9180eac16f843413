#include "screens/knowledge/PasteTextSheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QVBoxLayout>

#include "knowledge/SourceOperations.hpp"
#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

QString PasteSheetTarget::id() const
{
    return editing ? qs(editing->toString()) : QStringLiteral("new");
}

PasteTextSheet::PasteTextSheet(model::AppState* state, PasteSheetTarget target, QWidget* parent)
    : Sheet(parent), state_(state), target_(target)
{
    setWindowTitle(target_.isNew() ? QStringLiteral("Paste Text") : QStringLiteral("Edit Pasted Text"));
    setMinimumWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    heading_ = new QLabel(windowTitle(), this);
    heading_->setFont(Fonts::headline());
    column->addWidget(heading_);

    title_ = new QLineEdit(this);
    title_->setPlaceholderText(QStringLiteral("Title"));
    title_->setAccessibleName(QStringLiteral("Title"));
    column->addWidget(title_);

    column->addWidget(secondaryLabel(
        QStringLiteral("Chunked with the current Settings \u2014 same pipeline as an imported file."),
        Fonts::caption(), this));

    text_ = new QPlainTextEdit(this);
    text_->setFont(Fonts::systemFont(12, QFont::Normal, true));
    text_->setMinimumSize(420, 260);
    text_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; }")
                             .arg(Colors::css(Colors::faded(Colors::primary(), 0.12))));
    column->addWidget(text_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    save_ = new QPushButton(target_.isNew() ? QStringLiteral("Add") : QStringLiteral("Save"), this);
    // No button answers Return: a line break belongs to the text being typed.
    for (QPushButton* button : {cancel_, save_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    save_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; "
                       "padding: 4px 14px; } QPushButton:disabled { background: %2; }")
            .arg(Colors::css(Colors::accent()), Colors::css(Colors::faded(Colors::accent(), 0.4))));
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    column->addLayout(buttons);

    // The fields start from the source as it is now; later changes to it don't reach an open sheet.
    if (target_.editing && state_) {
        for (const model::SourceDocument& source : state_->selectedIndex().sources) {
            if (source.id != *target_.editing) continue;
            title_->setText(qs(source.name));
            text_->setPlainText(source.pastedText ? qs(source.pastedText->get()) : QString());
            text_->document()->setModified(false);
            loaded_ = source.pastedText;
            break;
        }
    }

    connect(text_, &QPlainTextEdit::textChanged, this, &PasteTextSheet::refreshSaveButton);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &PasteTextSheet::save);
    refreshSaveButton();
}

void PasteTextSheet::refreshSaveButton()
{
    // Block by block, stopping at the first with text: a pasted text of megabytes isn't copied at
    // every keystroke to find out.
    bool hasText = false;
    for (QTextBlock block = text_->document()->begin(); block.isValid() && !hasText; block = block.next())
        hasText = !block.text().trimmed().isEmpty();
    save_->setEnabled(hasText);
}

void PasteTextSheet::save()
{
    if (!save_->isEnabled()) return;
    // A source opened and saved unchanged keeps its text byte for byte, even what the editor can't
    // hold apart from a line break (a paragraph separator, a carriage return before a line feed).
    // Otherwise the text as the editor holds it, block by block into UTF-8 (without a copy of the
    // whole text in UTF-16), each of its own block breaks a line feed: a no-break space or a line
    // separator typed or pasted stays what it is, unlike in toPlainText().
    std::string text;
    if (loaded_ && !text_->document()->isModified()) {
        text = loaded_->get();
    } else {
        for (QTextBlock block = text_->document()->begin(); block.isValid(); block = block.next()) {
            if (block != text_->document()->begin()) text += '\n';
            text += utf8(block.text());
        }
    }
    loaded_.reset();
    // The text box's document is many times the text's size (its layout, its undo record): it goes
    // before the text is chunked rather than after, so a large paste doesn't hold both.
    const QSignalBlocker quiet(text_);
    text_->clear();
    if (state_)
        (void)knowledge::savePastedText(*state_, utf8(title_->text()), std::move(text), target_.editing);
    accept();
}

}  // namespace lumisk::screens
