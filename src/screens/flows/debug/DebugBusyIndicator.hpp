#pragma once
// The small indeterminate progress indicator of the debug area (run status, Run and Send while a
// run goes, "Thinking…"), and a button that shows it in place of its title while busy.

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>

namespace lumisk::screens::debug {

inline QProgressBar* makeBusyIndicator(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(28, 6);
    bar->setAccessibleName(QStringLiteral("In progress"));
    return bar;
}

// A push button that, while busy, drops its title and symbol for the indicator and keeps its width.
class BusyButton : public QPushButton {
public:
    BusyButton(const QIcon& icon, const QString& title, QWidget* parent)
        : QPushButton(icon, title, parent), icon_(icon), title_(title)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        indicator_ = makeBusyIndicator(this);
        row->addWidget(indicator_, 0, Qt::AlignCenter);
        indicator_->hide();
        setMinimumWidth(QPushButton::sizeHint().width());
    }
    void setBusy(bool busy)
    {
        setText(busy ? QString() : title_);
        setIcon(busy ? QIcon() : icon_);
        indicator_->setVisible(busy);
    }
    bool isBusy() const { return indicator_->isVisibleTo(this); }
    QProgressBar* indicator() const { return indicator_; }

private:
    QIcon icon_;
    QString title_;
    QProgressBar* indicator_ = nullptr;
};

}  // namespace lumisk::screens::debug
