/*
 * Shows a small flat icon button that opens the glossary popover for its topic. The popover is
 * built at the first click and then reused.
 */
#include "ui/HelpButton.hpp"

#include "ui/Colors.hpp"
#include "ui/GlossaryPopover.hpp"
#include "ui/Icons.hpp"

namespace lumisk::ui {

HelpButton::HelpButton(GlossaryTopic topic, QWidget* parent) : QToolButton(parent), topic_(topic)
{
    setAutoRaise(true);
    setIcon(Icons::icon(QStringLiteral("questionmark.circle"), Colors::secondary()));
    setIconSize(QSize(14, 14));
    setToolTip(helpTooltip(topic));
    // The button has only an icon, so screen readers need the question as its name.
    setAccessibleName(helpTooltip(topic));
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
    connect(this, &QToolButton::clicked, this, &HelpButton::present);
}

bool HelpButton::isPresented() const
{
    return popover_ && popover_->isVisible();
}

void HelpButton::present()
{
    if (isPresented()) return;  // a click never closes it
    // As a child of the button, the popover is destroyed with it.
    if (!popover_) popover_ = new GlossaryPopover(topic_, this);
    popover_->showBeside(this);
}

}  // namespace lumisk::ui
