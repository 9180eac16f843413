#include "ui/Alerts.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "ui/BreakAnywhere.hpp"
#include "ui/DialogPlacement.hpp"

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

// The widest line of `text` in `font`, in pixels.
int widestLine(const QString& text, const QFont& font)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// QMessageBox makes itself as narrow as its title once its texts may wrap anywhere, so that a
// short message over a path took three lines in a box the window manager cut the title of. Once
// shown, this one is made as wide as its longest line, within the room it has.
class AlertBox : public QMessageBox {
public:
    AlertBox(QString text, QString informativeText, QWidget* parent)
        : QMessageBox(parent), text_(std::move(text)), informativeText_(std::move(informativeText))
    {
        returnKeyboardWhenHidden(this);
    }

protected:
    // The box sizes itself again on every layout request: each time, this fits it once more.
    bool event(QEvent* event) override
    {
        const bool handled = QMessageBox::event(event);
        if (event->type() == QEvent::LayoutRequest && isVisible()) fit();
        return handled;
    }
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        fit();
    }

private:
    void fit()
    {
        auto* textLabel = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        auto* informative = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        if (!textLabel || !layout()) return;
        layout()->activate();
        // Everything beside the texts: margins, the icon and the spacing between them.
        const int chrome = width() - textLabel->width();
        int textWidth = widestLine(text_, textLabel->font());
        if (informative && !informativeText_.isEmpty())
            textWidth = std::max(textWidth, widestLine(informativeText_, informative->font()));
        const int room = dialogRoom(this).width();
        const QFontMetrics metrics(font());
        // The window manager draws the title beside its buttons.
        const QString title =
            windowTitle().isEmpty() ? QGuiApplication::applicationDisplayName() : windowTitle();
        const int least = std::max(metrics.averageCharWidth() * 36,
                                   metrics.horizontalAdvance(title) + 8 * metrics.height());
        int wanted = std::max({textWidth + chrome + 2, least, width()});
        if (room > 0) wanted = std::min(wanted, std::max(room, width()));
        for (QLabel* label : {textLabel, informative}) {
            if (!label) continue;
            label->setWordWrap(true);
            QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
            policy.setHeightForWidth(true);
            label->setSizePolicy(policy);
        }
        layout()->activate();
        const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(wanted)
                                                         : layout()->totalMinimumSize().height();
        const bool resized = size() != QSize(wanted, height);
        setFixedSize(wanted, height);
        // Its own labels' changes above asked for a layout that would undo this.
        QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
        // The dialog was placed for the size it had before it was shown: once it has its own, it
        // is placed again.
        if (resized || !placed_) placeOverOwner(this);
        placed_ = true;
    }

    QString text_;
    QString informativeText_;
    bool placed_ = false;
};

}  // namespace

int AlertSpec::defaultButton() const
{
    if (buttons.isEmpty()) return -1;
    if (returnButton) return *returnButton;
    return destructiveButton == 0 ? cancelButton : 0;
}

void Alerts::setResponder(AlertResponder value)
{
    responder() = std::move(value);
}

std::unique_ptr<QMessageBox> Alerts::makeBox(const AlertSpec& spec, QWidget* parent,
                                             std::vector<QPushButton*>& buttons)
{
    auto box = std::make_unique<AlertBox>(spec.text, spec.informativeText, parent);
    box->setIcon(iconFor(spec.kind));
    // A path or a URL in a message wraps at the box's edge instead of running past it.
    box->setText(breakableText(spec.text));
    box->setInformativeText(breakableText(spec.informativeText));
    box->setDetailedText(spec.detailedText);  // always shown as plain text
    // The box's own format setting reaches its first label only; the explanation would otherwise
    // read a name like "<b>x</b>" as markup.
    box->setTextFormat(Qt::PlainText);
    for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    buttons.clear();
    for (int i = 0; i < spec.buttons.size(); ++i) {
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        if (i == spec.destructiveButton) role = QMessageBox::DestructiveRole;
        if (i == spec.cancelButton) role = QMessageBox::RejectRole;
        buttons.push_back(box->addButton(spec.buttons[i], role));
    }
    const int defaultButton = spec.defaultButton();
    if (defaultButton >= 0 && defaultButton < static_cast<int>(buttons.size()))
        box->setDefaultButton(buttons[static_cast<std::size_t>(defaultButton)]);
    if (spec.cancelButton >= 0 && spec.cancelButton < static_cast<int>(buttons.size()))
        box->setEscapeButton(buttons[static_cast<std::size_t>(spec.cancelButton)]);
    return box;
}

int Alerts::run(const AlertSpec& spec, QWidget* parent)
{
    if (responder()) return responder()(spec);

    std::vector<QPushButton*> buttons;
    const std::unique_ptr<QMessageBox> box = makeBox(spec, parent, buttons);
    box->exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box->clickedButton() == buttons[i]) return static_cast<int>(i);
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
