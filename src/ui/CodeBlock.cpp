/*
 * Builds the header and the code view once, then keeps the copy button in step with two fields:
 * the current code and whether it has been copied. The constructor, a change of code and a click
 * on the button all end in showCopyState, which derives the button's label and icon from didCopy_.
 * A click copies code_, the full string, rather than reading the text back from the view.
 */
#include "ui/CodeBlock.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/LongTextView.hpp"

namespace lumisk::ui {

CodeBlock::CodeBlock(const QString& code, const QString& caption, bool showsCopyButton, QWidget* parent)
    : QWidget(parent), code_(code)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // With neither caption nor button no header row is added, so the code starts at the top
    // without the 8-pixel gap.
    if (!caption.isEmpty() || showsCopyButton) {
        auto* header = new QHBoxLayout;
        if (!caption.isEmpty())
            header->addWidget(
                secondaryLabel(caption.toUpper(), Fonts::withTracking(Fonts::labelSmall(), 0.4), this));
        // The stretch keeps the button at the far end, with or without a caption.
        header->addStretch(1);
        if (showsCopyButton) {
            copy_ = new QToolButton(this);
            copy_->setAutoRaise(true);
            copy_->setFont(Fonts::captionText());
            copy_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            connect(copy_, &QToolButton::clicked, this, &CodeBlock::copy);
            header->addWidget(copy_);
        }
        column->addLayout(header);
    }

    // Whole and selectable; a long line wraps for display, anywhere when it holds no break point.
    codeText_ = new LongTextView(this);
    codeText_->setText(code_);
    codeText_->setFont(Fonts::codeText());
    codeText_->setContentsMargins(12, 12, 12, 12);
    codeText_->setBackground(Colors::faded(Colors::primary(), 0.06), 8);
    codeText_->setPreferredTextWidth(QWIDGETSIZE_MAX / 2);
    column->addWidget(codeText_);
    showCopyState();
}

void CodeBlock::setCode(const QString& code)
{
    // Setting the same code again changes nothing, so a button that reads "Copied" stays that way.
    if (code == code_) return;
    code_ = code;
    codeText_->setText(code_);
    didCopy_ = false;
    showCopyState();
}

void CodeBlock::copy()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(code_);
    didCopy_ = true;
    showCopyState();
}

void CodeBlock::showCopyState()
{
    // Callers don't check for a button: copy_ stays null when the block was built without one.
    if (!copy_) return;
    copy_->setText(didCopy_ ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    copy_->setIcon(Icons::icon(didCopy_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                               Colors::secondary()));
}

}  // namespace lumisk::ui
