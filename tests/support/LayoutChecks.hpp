#pragma once
// The squeeze checks of a laid-out window: text-bearing controls narrower or lower than their text
// needs, and neighbours of one row or column that overlap. Labels that elide on purpose (ignored
// size policy) and word-wrapped labels are left out.

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/Text.hpp"

namespace lumisk::test {

inline std::vector<std::string> squeezedControls(QWidget* root)
{
    std::vector<std::string> found;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root) || widget->width() == 0) continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->wordWrap() || label->text().isEmpty() ||
                label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
                continue;
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->text().isEmpty() || button->layout()) continue;  // a tile draws its own labels
            text = button->text();
        } else {
            continue;
        }
        const QSize needed = widget->minimumSizeHint();
        if (widget->width() < needed.width() || widget->height() < needed.height())
            found.push_back(ui::utf8(QStringLiteral("%1 (%2x%3 < %4x%5)")
                                         .arg(text)
                                         .arg(widget->width())
                                         .arg(widget->height())
                                         .arg(needed.width())
                                         .arg(needed.height())));
    }
    return found;
}

inline std::vector<std::string> overlappingNeighbours(QWidget* root)
{
    std::vector<std::string> found;
    for (QLayout* layout : root->findChildren<QLayout*>()) {
        auto* box = qobject_cast<QBoxLayout*>(layout);
        if (!box || !box->parentWidget() || !box->parentWidget()->isVisibleTo(root)) continue;
        QWidget* previous = nullptr;
        for (int i = 0; i < box->count(); ++i) {
            QWidget* widget = box->itemAt(i)->widget();
            if (!widget || !widget->isVisibleTo(root)) continue;
            if (previous && previous->geometry().intersects(widget->geometry()))
                found.push_back(ui::utf8(previous->metaObject()->className() + QStringLiteral(" / ") +
                                         widget->metaObject()->className()));
            previous = widget;
        }
    }
    return found;
}

}  // namespace lumisk::test
