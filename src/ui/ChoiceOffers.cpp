/*
 * Asks the caller's test about each row's data, and switches an item's enabled flag and tooltip
 * together.
 */
#include "ui/ChoiceOffers.hpp"

#include <QComboBox>
#include <QStandardItemModel>

namespace lumisk::ui {

void offerChoices(QComboBox* picker, const std::function<bool(const QVariant&)>& offered, const QString& why)
{
    auto* items = qobject_cast<QStandardItemModel*>(picker->model());
    if (!items) return;
    for (int i = 0; i < items->rowCount(); ++i) {
        QStandardItem* item = items->item(i);
        const bool on = offered(item->data(Qt::UserRole));
        // An item that stays disabled keeps its earlier tooltip, even when `why` is now different.
        if (item->isEnabled() == on) continue;
        item->setEnabled(on);
        item->setToolTip(on ? QString() : why);
    }
}

}  // namespace lumisk::ui
