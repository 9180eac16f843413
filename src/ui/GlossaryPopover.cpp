/*
 * Lays out one glossary topic as a scrolling popup and places it next to a widget. The constructor
 * does all the building: it fills a column with the topic's texts and diagram, puts it in a scroll
 * area, measures it and fixes the popup's size. showBeside then only computes a position from that
 * size, so it can be called again after each dismissal.
 */
#include "ui/GlossaryPopover.hpp"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"
#include "ui/TopicDiagram.hpp"

namespace lumisk::ui {

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain HLine is drawn in the frame's foreground colour, so the style sheet's color is what
    // tints the line.
    line->setStyleSheet(
        QStringLiteral("color: %1;").arg(Colors::css(Colors::faded(Colors::primary(), 0.12))));
    return line;
}

QLabel* wrapped(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    // Plain text stops QLabel from guessing at rich text, so characters such as the > in an
    // example appear as written and the newlines between paragraphs are kept.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

GlossaryPopover::GlossaryPopover(GlossaryTopic topic, QWidget* parent)
    : QFrame(parent, Qt::Popup), topic_(topic)
{
    // Closing must only hide the popup, because its owner keeps the pointer and shows the same
    // object again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFrameShape(QFrame::StyledPanel);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    header->addWidget(wrapped(title(topic), Fonts::headline(), content));
    QLabel* summaryLabel = wrapped(summary(topic), Fonts::subheadline(), content);
    setTextColor(summaryLabel, Colors::secondary());
    header->addWidget(summaryLabel);
    column->addLayout(header);

    column->addWidget(divider(content));
    auto* diagram = new TopicDiagram(topic, content);
    diagram->setContentsMargins(0, 6, 0, 6);
    column->addSpacing(6);
    column->addWidget(diagram);
    column->addSpacing(6);
    column->addWidget(divider(content));
    column->addWidget(wrapped(explanation(topic), Fonts::callout(), content));

    auto* exampleColumn = new QVBoxLayout;
    exampleColumn->setSpacing(4);
    exampleColumn->addWidget(secondaryLabel(QStringLiteral("EXAMPLE"), Fonts::labelText(), content));
    QLabel* exampleLabel = wrapped(example(topic), Fonts::callout(), content);
    exampleLabel->setContentsMargins(8, 8, 8, 8);
    exampleLabel->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;")
                                    .arg(Colors::css(Colors::faded(Colors::primary(), 0.05))));
    exampleColumn->addWidget(exampleLabel);
    column->addLayout(exampleColumn);

    scroller_ = new QScrollArea(this);
    scroller_->setWidget(content);
    scroller_->setWidgetResizable(true);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroller_);

    // Shorter content makes a shorter popover; longer content scrolls inside 460.
    content->setFixedWidth(kWidth);
    // Wrapped labels make the height depend on the width. heightForWidth gives -1 when the layout
    // has no such dependency, and the size hint is used then.
    const int contentHeight =
        content->heightForWidth(kWidth) > 0 ? content->heightForWidth(kWidth) : content->sizeHint().height();
    // Content 300 high gives a popup of 300 plus the frame; content 600 high gives 460 plus the
    // frame, widened by the scroll bar so that the bar does not cut into the 340 column.
    setFixedSize(kWidth + 2 * frameWidth() +
                     (contentHeight > kMaxHeight ? scroller_->verticalScrollBar()->sizeHint().width() : 0),
                 std::min(contentHeight, kMaxHeight) + 2 * frameWidth());
}

void GlossaryPopover::showBeside(QWidget* anchor)
{
    // Starts 4 pixels right of the anchor and centred on it: for a 14-high anchor and a 300-high
    // popup the top lies 143 above the anchor's top. The size is already right before the first
    // show because the constructor fixed it.
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() + 4, anchor->height() / 2 - height() / 2));
    if (const QScreen* screen = anchor->screen()) {
        const QRect available = screen->availableGeometry();
        if (at.x() + width() > available.right())
            at.setX(anchor->mapToGlobal(QPoint(0, 0)).x() - width() - 4);
        // std::clamp needs its upper bound no lower than its lower one. The inner max ensures that
        // when the popup is taller than the screen area, and the popup then sits at the top.
        at.setY(
            std::clamp(at.y(), available.top(), std::max(available.top(), available.bottom() - height())));
    }
    move(at);
    show();
}

}  // namespace lumisk::ui
