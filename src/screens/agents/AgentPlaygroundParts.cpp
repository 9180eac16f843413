#include "screens/agents/AgentPlaygroundParts.hpp"

#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include "ui/Colors.hpp"

namespace lumisk::screens {

TintedBox::TintedBox(int padding, int radius, double fill, double border, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), border_(border)
{
    content_ = new QVBoxLayout(this);
    content_->setContentsMargins(padding, padding, padding, padding);
    content_->setSpacing(0);
}

void TintedBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(border_ > 0 ? QPen(ui::Colors::faded(ui::Colors::primary(), border_), 1)
                               : QPen(Qt::NoPen));
    painter.setBrush(ui::Colors::faded(ui::Colors::primary(), fill_));
    painter.drawRoundedRect(shape, radius_, radius_);
}

ClampedLabel::ClampedLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(maxLines)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void ClampedLabel::setFullText(const QString& text)
{
    if (text == full_ && fittedWidth_ == width()) return;
    full_ = text;
    fittedWidth_ = -1;
    fit();
}

QSize ClampedLabel::minimumSizeHint() const
{
    // Any width will do: the text is cut to fit it.
    return {fontMetrics().averageCharWidth() * 4, QLabel::minimumSizeHint().height()};
}

void ClampedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (width() != fittedWidth_) fit();
}

void ClampedLabel::fit()
{
    fittedWidth_ = width();
    const int available = std::max(width() - contentsMargins().left() - contentsMargins().right(), 20);
    QTextLayout layout(full_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    bool cut = false;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(available);
        if (lines.size() == maxLines_) {
            cut = true;
            break;
        }
        QString piece = full_.mid(line.textStart(), line.textLength());
        while (piece.endsWith(QLatin1Char('\n'))) piece.chop(1);
        lines.push_back(piece);
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    if (cut || consumed < full_.size()) {
        QString& last = lines.back();
        last = fontMetrics().elidedText(last + QStringLiteral("…"), Qt::ElideRight, available);
        if (!last.endsWith(QStringLiteral("…"))) last += QStringLiteral("…");
    }
    const QString shown = lines.join(QLatin1Char('\n'));
    if (text() != shown) setText(shown);
}

}  // namespace lumisk::screens
