#include "ui/Alerts.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "ui/BreakAnywhere.hpp"

namespace lumisk::ui {

namespace {

AlertResponder& responder()
{
    static AlertResponder current;
    return current;
}

QMessageBox::Icon iconFor(AlertSpec::Kind kind)
{
    switch (kind) {
        case AlertSpec::Kind::information:
            return QMessageBox::Information;
        case AlertSpec::Kind::question:
            return QMessageBox::Question;
        case AlertSpec::Kind::warning:
            break;
    }
    return QMessageBox::Warning;
}

}  // namespace

int AlertSpec::defaultButton() const
{
    if (buttons.isEmpty()) return -1;
    return destructiveButton == 0 ? cancelButton : 0;
}

void Alerts::setResponder(AlertResponder value)
{
    responder() = std::move(value);
}

int Alerts::run(const AlertSpec& spec, QWidget* parent)
{
    if (responder()) return responder()(spec);

    QMessageBox box(parent);
    box.setIcon(iconFor(spec.kind));
    // A path or a URL in a message wraps at the box's edge instead of running past it.
    box.setText(breakableText(spec.text));
    box.setInformativeText(breakableText(spec.informativeText));
    box.setDetailedText(spec.detailedText);  // always shown as plain text
    // The box's own format setting reaches its first label only; the explanation would otherwise
    // read a name like "<b>x</b>" as markup.
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    std::vector<QPushButton*> buttons;
    for (int i = 0; i < spec.buttons.size(); ++i) {
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        if (i == spec.destructiveButton) role = QMessageBox::DestructiveRole;
        if (i == spec.cancelButton) role = QMessageBox::RejectRole;
        buttons.push_back(box.addButton(spec.buttons[i], role));
    }
    const int defaultButton = spec.defaultButton();
    if (defaultButton >= 0 && defaultButton < static_cast<int>(buttons.size()))
        box.setDefaultButton(buttons[static_cast<std::size_t>(defaultButton)]);
    if (spec.cancelButton >= 0 && spec.cancelButton < static_cast<int>(buttons.size()))
        box.setEscapeButton(buttons[static_cast<std::size_t>(spec.cancelButton)]);
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    return spec.cancelButton;
}

void Alerts::inform(const QString& text, const QString& informativeText, QWidget* parent)
{
    AlertSpec spec;
    spec.text = text;
    spec.informativeText = informativeText;
    spec.buttons = {QStringLiteral("OK")};
    spec.cancelButton = 0;
    run(spec, parent);
}

}  // namespace lumisk::ui
