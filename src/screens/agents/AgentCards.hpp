#pragma once
// Two small frames the output views draw with: the card look of a property card and of the output
// summary box (a faint fill with a hairline border, rounded), and the indented column with a rule
// along its leading edge that holds nested members.

#include <QColor>
#include <QPointer>
#include <QWidget>

class QBoxLayout;
class QVBoxLayout;

namespace lumisk::screens {

// Content inset by `padding` over a rounded rectangle of `radius` filled with the text colour at
// 3.5 % and bordered inside by one pixel of it at 8 %.
class CardFrame : public QWidget {
    Q_OBJECT

public:
    explicit CardFrame(int padding = 14, int radius = 10, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return content_; }

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int radius_;
    QVBoxLayout* content_;
};

// A column indented by `indent` with a rule `ruleWidth` wide in `rule` along its leading edge: how
// nested members are set off from their parent, at every depth.
class RuledColumn : public QWidget {
    Q_OBJECT

public:
    RuledColumn(int indent, int ruleWidth, QColor rule, int spacing, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return content_; }
    int indent() const { return indent_; }
    int ruleWidth() const { return ruleWidth_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int indent_;
    int ruleWidth_;
    QColor rule_;
    QVBoxLayout* content_;
};

// Takes a widget out of sight and deletes it once the event loop is back (it may be running the
// slot that made it go); the pointer is cleared at once.
template <class W>
void discard(QPointer<W>& widget)
{
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
    widget = nullptr;
}

// Deletes every item of a layout, widgets and nested layouts included.
void clearLayout(QBoxLayout* layout);

}  // namespace lumisk::screens
