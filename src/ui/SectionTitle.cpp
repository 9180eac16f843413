/*
 * Lays out a title and an optional detail on one baseline, with a stretch after them that holds
 * any trailing widget at the right end.
 */
#include "ui/SectionTitle.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"

namespace lumisk::ui {

SectionTitle::SectionTitle(const QString& title, const QString& detail, QWidget* trailing, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The label keeps the upper-cased text, so titleLabel()->text() differs from a title given in
    // lower case.
    title_ = secondaryLabel(title.toUpper(), Fonts::withTracking(Fonts::labelText(), 0.4), this);
    row->addWidget(title_, 0, Qt::AlignBaseline);
    if (!detail.isEmpty()) {
        detail_ = secondaryLabel(detail, Fonts::captionText(), this);
        row->addWidget(detail_, 0, Qt::AlignBaseline);
    }
    row->addStretch(1);
    if (trailing) row->addWidget(trailing);
}

}  // namespace lumisk::ui
