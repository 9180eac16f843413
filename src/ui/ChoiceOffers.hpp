#pragma once
// A picker whose choices can be out of reach: they stay listed, disabled, and say why.

#include <QString>
#include <QVariant>
#include <functional>

class QComboBox;

namespace lumisk::ui {

// Enables the picker's items whose data (Qt::UserRole) `offered` allows; the others are disabled with
// `why` as their tooltip. Changes only items whose state differs.
void offerChoices(QComboBox* picker, const std::function<bool(const QVariant&)>& offered, const QString& why);

}  // namespace lumisk::ui
