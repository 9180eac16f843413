/*
 * Paints and wires the small widgets from which the settings page is made, and keeps apart two
 * directions of traffic. A user's click leaves through the button classes' click signals, while
 * the page sets state through setters that report nothing back, so refreshing from the document
 * can't come round as another edit. The tile and the banner draw their own backgrounds and leave
 * their text to child labels in a layout; the segments get theirs from a style sheet. Selection in
 * a tile is a painted look that the caller sets, not something a click toggles.
 */
#include "screens/knowledge/SettingsPageControls.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

namespace {

const QFont& optionTitleFont()
{
    // Built on first use and then shared by reference, so tiles and check boxes don't each make
    // the font again.
    static const QFont font = Fonts::withWeight(Fonts::systemFont(13), QFont::Medium);
    return font;
}

}  // namespace

// ---- Option tile ----

OptionTile::OptionTile(const QString& title, const QString& subtitle, bool fullWidth, QWidget* parent)
    : QAbstractButton(parent)
{
    // The button's own text is never drawn, because paintEvent paints the background alone; the
    // title the user sees is the label below.
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(2);
    title_ = new QLabel(title, this);
    title_->setFont(optionTitleFont());
    title_->setTextFormat(Qt::PlainText);
    subtitle_ = secondaryLabel(subtitle, Fonts::caption(), this);
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    column->addWidget(title_);
    column->addWidget(subtitle_);
    // A tile made taller by its row's neighbour keeps its two lines at the top, 2 apart.
    column->addStretch(1);
    // A tile of the index grid fills its column too, as wide as its neighbour: a long subtitle wraps.
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The effect is made once and starts switched off, so an enabled tile paints directly instead
    // of through an offscreen picture. setDisabledLook relies on it being there.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    effect->setEnabled(false);
    setGraphicsEffect(effect);
}

void OptionTile::setSubtitle(const QString& subtitle)
{
    setTextIfChanged(subtitle_, subtitle);
}

void OptionTile::setSelected(bool selected)
{
    // A refresh may set the same state many times; returning here spares a repaint.
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void OptionTile::setDisabledLook(bool disabled)
{
    setEnabled(!disabled);
    // The cast is unchecked and holds because the constructor installs this very type. Setting
    // another kind of effect on a tile, or none, would break it.
    auto* effect = static_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    effect->setOpacity(disabled ? 0.45 : 1.0);
    effect->setEnabled(disabled);
}

void OptionTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal border = selected_ ? 1.5 : 1.0;
    // A pen is centred on its path, so the box is inset by half the border: 0.75 on each side for
    // the 1.5 border of a selected tile, 0.5 otherwise. Without the inset the outer half of the
    // stroke would be clipped.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    painter.setBrush(selected_ ? Colors::faded(Colors::accent(), 0.12)
                               : Colors::faded(Colors::primary(), 0.03));
    painter.setPen(QPen(selected_ ? Colors::accent() : Colors::faded(Colors::primary(), 0.08), border));
    painter.drawRoundedRect(box, 8, 8);
}

// ---- Segmented control ----

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent) : QFrame(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    const QString border = Colors::css(Colors::faded(Colors::primary(), 0.15));
    for (int i = 0; i < titles.size(); ++i) {
        auto* segment = new QToolButton(this);
        segment->setText(titles[i]);
        segment->setCheckable(true);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Neighbours share one line, since every segment but the first drops its left border, and
        // the outer ends alone are rounded. Of three segments, the first gets radius 5 at the
        // left, the middle 0 on both sides, the last 5 at the right; a lone segment is rounded all
        // round.
        const bool first = i == 0;
        const bool last = i == titles.size() - 1;
        segment->setStyleSheet(
            QStringLiteral("QToolButton { border: 1px solid %1; %2 padding: 3px 8px; background: %3; "
                           "border-top-left-radius: %4px; border-bottom-left-radius: %4px; "
                           "border-top-right-radius: %5px; border-bottom-right-radius: %5px; }"
                           "QToolButton:checked { background: %6; color: white; }")
                .arg(border, first ? QString() : QStringLiteral("border-left: none;"),
                     Colors::css(Colors::controlBackground()), QString::number(first ? 5 : 0),
                     QString::number(last ? 5 : 0), Colors::css(Colors::accent())));
        // The button's id is its index in the titles, which is what segmentClicked carries and
        // current() returns.
        group_->addButton(segment, i);
        segments_.push_back(segment);
        row->addWidget(segment);
    }
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedControl::segmentClicked);
}

void SegmentedControl::setCurrent(int index)
{
    // An index outside the segments is ignored and the present choice stays checked.
    if (index < 0 || index >= static_cast<int>(segments_.size())) return;
    // Silences the group's signals. The exclusive group still unchecks the former segment, as it
    // does that without a signal.
    const QSignalBlocker blocker(group_);
    segments_[static_cast<std::size_t>(index)]->setChecked(true);
}

int SegmentedControl::current() const
{
    // Gives -1 while no segment is checked, as before the first setCurrent.
    return group_->checkedId();
}

// ---- Two-line check box ----

TwoLineCheckBox::TwoLineCheckBox(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    box_ = new QCheckBox(title, this);
    box_->setFont(optionTitleFont());
    column->addWidget(box_, 0, Qt::AlignLeft);  // only the box and its title answer a click
    QLabel* note = secondaryLabel(subtitle, Fonts::caption(), this);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    // Under the title, past the box's indicator.
    QStyleOptionButton option;
    option.initFrom(box_);
    // The style tells where the title starts, and that offset becomes the note's left margin:
    // contents starting at 20 indent the note by 20. It is measured once, at construction.
    const int indent = box_->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box_).left();
    note->setContentsMargins(indent, 0, 0, 0);
    column->addWidget(note);
    connect(box_, &QCheckBox::clicked, this, &TwoLineCheckBox::clicked);
}

void TwoLineCheckBox::setChecked(bool checked)
{
    const QSignalBlocker blocker(box_);
    box_->setChecked(checked);
}

bool TwoLineCheckBox::isChecked() const
{
    return box_->isChecked();
}

// ---- Stale-build banner ----

StaleBuildBanner::StaleBuildBanner(QWidget* parent) : QFrame(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 12, Colors::orange()));
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    text_ = new QLabel(
        QStringLiteral("These changes haven't been built yet \u2014 click Build in the toolbar (") +
            shortcutText("Ctrl+B") + QStringLiteral("), or see the Index tab for what's still live."),
        this);
    text_->setFont(Fonts::caption());
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    row->addWidget(text_, 1);
}

void StaleBuildBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Colors::faded(Colors::orange(), 0.10));
    // With no pen there is no stroke to clip, so the fill may use the whole rectangle without an
    // inset.
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

}  // namespace lumisk::screens
