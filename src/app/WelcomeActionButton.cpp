/*
 * Builds a button out of ordinary child widgets in a layout: the layout decides the size, while
 * the paint code draws nothing but a rounded fill behind them. The tile and the labels let mouse
 * events through, so the whole area acts as one target. The enter and leave handlers keep hovered_
 * current and ask for a repaint, and paintEvent combines that flag with the button's pressed
 * state.
 */
#include "app/WelcomeActionButton.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/AccentIconTile.hpp"
#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

WelcomeActionButton::WelcomeActionButton(const QString& title, const QString& subtitle,
                                         const QString& systemImage, const QString& shortcut, QWidget* parent)
    : QAbstractButton(parent)
{
    // Not painted here, since paintEvent draws no text; the visible title is the name label below.
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    auto* tile = new AccentIconTile(systemImage, Colors::accent(), 36, 17, this);
    tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(title, this);
    name->setFont(Fonts::withWeight(Fonts::bodyText(), QFont::DemiBold));
    QLabel* detail = secondaryLabel(subtitle, Fonts::detailText(), this);
    detail->setWordWrap(true);  // a wide system font takes a second line rather than the margin
    texts->addWidget(name);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    QLabel* hint = secondaryLabel(shortcut, Fonts::detailText(), this);
    hint->setAccessibleName({});
    row->addWidget(hint);
    for (QLabel* label : {name, detail, hint}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize WelcomeActionButton::sizeHint() const
{
    return layout()->sizeHint();
}

// The subtitle can wrap, so a narrower tile needs more height; the parent layout learns that
// through this pair of overrides.
bool WelcomeActionButton::hasHeightForWidth() const
{
    return true;
}

int WelcomeActionButton::heightForWidth(int width) const
{
    return layout()->totalHeightForWidth(width);
}

void WelcomeActionButton::paintEvent(QPaintEvent*)
{
    // At rest nothing is drawn and the parent's background shows through. A press outranks
    // hovering: 0.10 while down, 0.06 while merely hovered.
    if (!hovered_ && !isDown()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Colors::faded(Colors::primary(), isDown() ? 0.10 : 0.06));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

void WelcomeActionButton::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WelcomeActionButton::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace lumisk::app
