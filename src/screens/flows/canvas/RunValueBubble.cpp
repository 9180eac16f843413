#include "screens/flows/canvas/RunValueBubble.hpp"

#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <variant>

#include "screens/flows/canvas/FlowNodeLook.hpp"
#include "ui/ClampedText.hpp"
#include "ui/Colors.hpp"
#include "ui/DisplayText.hpp"
#include "ui/Fonts.hpp"
#include "ui/LongTextView.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

namespace {

constexpr double kWidth = FlowCardMetrics::kBubbleWidth;
constexpr double kPadX = 8;
constexpr double kPadY = 6;

const QFont& labelFont()
{
    static const QFont font = Fonts::withTracking(Fonts::systemFont(9, QFont::DemiBold), 0.4);
    return font;
}

const QFont& textFont()
{
    static const QFont font = Fonts::systemFont(11, QFont::Normal, true);
    return font;
}

}  // namespace

QString runValueKindLabel(const model::FlowNodeKind& kind)
{
    struct Label {
        QString operator()(const model::StartNode&) const { return QStringLiteral("Run input"); }
        QString operator()(const model::AgentNode&) const { return QStringLiteral("Output"); }
        QString operator()(const model::BranchNode&) const { return QStringLiteral("Decision"); }
        QString operator()(const model::ToolNode&) const { return QStringLiteral("Returned"); }
        QString operator()(const model::EndNode&) const { return QStringLiteral("Result"); }
    };
    return std::visit(Label{}, kind);
}

QString runValueLabel(const model::FlowNodeRunValue& value, const model::FlowNodeKind& kind, bool isRunning)
{
    if (value.error) return QStringLiteral("Error");
    if (isRunning) return QStringLiteral("Running");
    return runValueKindLabel(kind);
}

QString runValueText(const model::FlowNodeRunValue& value, bool isRunning)
{
    // A step's value can run to megabytes: the bubble's lines take only what they show.
    if (value.error) return displayText(*value.error);
    if (isRunning)
        return value.input ? QStringLiteral("input: ") + displayText(*value.input)
                           : QStringLiteral("Working\u2026");
    if (value.output) return displayText(*value.output);
    if (value.input) return displayText(*value.input);
    return QStringLiteral("\u2014");
}

// ---- Chip ----

RunValueBubbleItem::RunValueBubbleItem(QGraphicsItem* parent) : QGraphicsItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setToolTip(QStringLiteral("Show this node's input and output"));
    setCursor(Qt::PointingHandCursor);
}

RunValueBubbleItem::~RunValueBubbleItem()
{
    delete details_.data();
}

void RunValueBubbleItem::setValue(const model::FlowNodeRunValue& value, const model::FlowNodeKind& kind,
                                  bool isRunning)
{
    if (value == value_ && kind == kind_ && isRunning == isRunning_ && height_ > 0) return;
    invalidateShownArea();
    prepareGeometryChange();
    value_ = value;
    kind_ = kind;
    isRunning_ = isRunning;
    label_ = runValueLabel(value_, kind_, isRunning_).toUpper();
    lines_ =
        ClampedText(runValueText(value_, isRunning_), textFont(), static_cast<int>(kWidth - 2 * kPadX), 3)
            .lines();
    height_ = 2 * kPadY + QFontMetricsF(labelFont()).height() + 2 +
              lines_.size() * QFontMetricsF(textFont()).height();
    // An open popover follows the run.
    if (details_) details_->setValue(value_, kind_);
    update();
}

void RunValueBubbleItem::invalidateShownArea()
{
    if (!isVisible() || !scene()) return;
    const QRectF area = sceneBoundingRect();
    for (QGraphicsView* view : scene()->views()) {
        const QRect pixels = view->mapFromScene(area).boundingRect().adjusted(-2, -2, 2, 2);
        view->viewport()->update(pixels & view->viewport()->rect());
    }
}

QRectF RunValueBubbleItem::boundingRect() const
{
    return QRectF(-1, -1, kWidth + 2, height_ + 4);
}

void RunValueBubbleItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QRectF chip(0, 0, kWidth, height_);
    const bool error = value_.error.has_value();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 15));
    painter->drawRoundedRect(chip.translated(0, 1), 6, 6);
    painter->setBrush(Colors::controlBackground());
    painter->setPen(
        QPen(error ? Colors::faded(Colors::red(), 0.5) : Colors::faded(Colors::accent(), 0.35), 1));
    painter->drawRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);

    const QFontMetricsF labelMetrics(labelFont());
    const QFontMetricsF textMetrics(textFont());
    painter->setFont(labelFont());
    painter->setPen(error ? Colors::red() : Colors::secondary());
    painter->drawText(QPointF(kPadX, kPadY + labelMetrics.ascent()), label_);
    painter->setFont(textFont());
    painter->setPen(error ? Colors::red() : Colors::primary());
    double baseline = kPadY + labelMetrics.height() + 2 + textMetrics.ascent();
    for (const QString& line : lines_) {
        painter->drawText(QPointF(kPadX, baseline), line);
        baseline += textMetrics.height();
    }
}

void RunValueBubbleItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    event->accept();
}

void RunValueBubbleItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (boundingRect().contains(event->pos())) openDetails();
}

void RunValueBubbleItem::openDetails()
{
    if (!scene() || scene()->views().isEmpty()) return;
    QGraphicsView* view = scene()->views().constFirst();
    delete details_.data();
    details_ = new RunValueDetails(value_, kind_, view);
    // Its arrow would sit on the chip's bottom edge: the popover opens just below the chip.
    const QPoint anchor = view->viewport()->mapToGlobal(view->mapFromScene(mapToScene(kWidth / 2, height_)));
    details_->adjustSize();
    details_->move(anchor.x() - details_->width() / 2, anchor.y() + 4);
    details_->show();
}

// ---- Popover ----

RunValueDetails::RunValueDetails(const model::FlowNodeRunValue& value, const model::FlowNodeKind& kind,
                                 QWidget* parent)
    : QFrame(parent, Qt::Popup)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    scroll_ = scroll;
    setValue(value, kind);
}

void RunValueDetails::setValue(const model::FlowNodeRunValue& value, const model::FlowNodeKind& kind)
{
    // Rebuilt whole: the rows that show depend on the fields the value holds.
    auto* content = new QWidget;
    content->setFixedWidth(380);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(12);
    auto* title =
        new QLabel(QStringLiteral("Step ") + QString::number(static_cast<long long>(value.step)), content);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(Fonts::headline());
    column_->addWidget(title);
    // Each value shown whole and selectable; only what the scroll view shows is laid out.
    const auto row = [&](const QString& label, std::string utf8, bool isError) {
        auto* name = new QLabel(label.toUpper(), content);
        name->setObjectName(QStringLiteral("rowLabel"));
        name->setFont(Fonts::withTracking(Fonts::labelSmall(), 0.4));
        QPalette palette = name->palette();
        palette.setColor(QPalette::WindowText, Colors::secondary());
        name->setPalette(palette);
        auto* shown = new LongTextView(content);
        shown->setUtf8Text(std::move(utf8));
        shown->setFont(Fonts::codeSmall());
        shown->setTextColor(isError ? Colors::red() : Colors::primary());
        shown->setContentsMargins(8, 8, 8, 8);
        shown->setBackground(Colors::faded(Colors::primary(), 0.06), 6);
        auto* box = new QVBoxLayout;
        box->setSpacing(4);
        box->addWidget(name);
        box->addWidget(shown);
        column_->addLayout(box);
    };
    if (value.input) row(QStringLiteral("Input"), *value.input, false);
    if (value.output) row(runValueKindLabel(kind), *value.output, false);
    if (value.retrieval) row(QStringLiteral("Retrieved"), *value.retrieval, false);
    if (value.tokenEstimate)
        row(QStringLiteral("Prompt size"), "~" + std::to_string(*value.tokenEstimate) + " tokens", false);
    if (value.error) row(QStringLiteral("Error"), *value.error, true);
    column_->addStretch(1);
    // At the content's fixed width: the values wrap to it.
    const int contentHeight = column_->totalHeightForWidth(380);
    scroll_->setWidget(content);  // deletes the rows shown before
    setFixedHeight(std::min(420, contentHeight + 2));
    setFixedWidth(380 + scroll_->verticalScrollBar()->sizeHint().width() + 2);
}

QStringList RunValueDetails::rowLabels() const
{
    QStringList labels;
    for (const QLabel* label : findChildren<QLabel*>(QStringLiteral("rowLabel"))) labels << label->text();
    return labels;
}

QString RunValueDetails::titleText() const
{
    const auto* title = findChild<QLabel*>(QStringLiteral("title"));
    return title ? title->text() : QString();
}

}  // namespace lumisk::screens
