#include "ui/CodeBlock.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/Colors.hpp"
#include "ui/DisplayText.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"

namespace lumisk::ui {

CodeBlock::CodeBlock(const QString& code, const QString& caption, bool showsCopyButton, QWidget* parent)
    : QWidget(parent), code_(code)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    if (!caption.isEmpty() || showsCopyButton) {
        auto* header = new QHBoxLayout;
        if (!caption.isEmpty())
            header->addWidget(
                secondaryLabel(caption.toUpper(), Fonts::withTracking(Fonts::labelSmall(), 0.4), this));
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

    codeLabel_ = new QLabel(displayText(code_));
    codeLabel_->setFont(Fonts::codeText());
    codeLabel_->setTextFormat(Qt::PlainText);
    codeLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codeLabel_->setContentsMargins(12, 12, 12, 12);
    codeLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* scroller = scroller_ = new QScrollArea(this);
    scroller->setWidget(codeLabel_);
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border-radius: 8px; }"
                                           " QScrollArea > QWidget > QWidget { background: transparent; }")
                                .arg(Colors::css(Colors::faded(Colors::primary(), 0.06))));
    scroller->setMinimumHeight(codeLabel_->sizeHint().height() + 2);
    column->addWidget(scroller);
    showCopyState();
}

void CodeBlock::setCode(const QString& code)
{
    if (code == code_) return;
    code_ = code;
    codeLabel_->setText(displayText(code_));
    // The block grows and shrinks with the code's lines; only long lines scroll.
    scroller_->setMinimumHeight(codeLabel_->sizeHint().height() + 2);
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
    if (!copy_) return;
    copy_->setText(didCopy_ ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    copy_->setIcon(Icons::icon(didCopy_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                               Colors::secondary()));
}

}  // namespace lumisk::ui
