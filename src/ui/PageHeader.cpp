/*
 * Lays out a row of icon tile, text column and optional trailing widget, all held at the top so
 * that a wrapping subtitle grows downwards beside them.
 */
#include "ui/PageHeader.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/AccentIconTile.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"

namespace lumisk::ui {

PageHeader::PageHeader(const QString& icon, const QColor& tint, const QString& title, const QString& subtitle,
                       QWidget* trailing, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new AccentIconTile(icon, tint, 36, 16, this), 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(title, this);
    title_->setTextFormat(Qt::PlainText);  // a page or card may be titled with a name the user typed
    title_->setFont(Fonts::pageTitle());
    subtitle_ = secondaryLabel(subtitle, Fonts::subheadline(), this);
    subtitle_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    // The only stretch in the row: the texts take the spare width, which pushes the trailing
    // widget to the right edge.
    row->addLayout(texts, 1);
    if (trailing) {
        // This adds to the row's own spacing of 12, making a gap of 24.
        row->addSpacing(12);
        row->addWidget(trailing, 0, Qt::AlignTop);
    }
}

}  // namespace lumisk::ui
