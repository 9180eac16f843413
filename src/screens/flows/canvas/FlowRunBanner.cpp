#include "screens/flows/canvas/FlowRunBanner.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Spinner.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

namespace {

constexpr int kShadow = 8;  // room around the capsule for its shadow

}  // namespace

FlowRunBanner::FlowRunBanner(model::AppState* state, QWidget* parent) : QWidget(parent), state_(state)
{
    const QFont font = Fonts::withWeight(Fonts::systemFont(12), QFont::Medium);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kShadow + 12, kShadow + 6, kShadow + 12, kShadow + 6);
    row->setSpacing(8);
    spinner_ = new Spinner(12, this);
    row->addWidget(spinner_);
    mark_ = new QLabel(this);
    row->addWidget(mark_);
    status_ = new QLabel(this);
    status_->setTextFormat(Qt::PlainText);
    status_->setFont(font);
    row->addWidget(status_);
    auto* divider = new QWidget(this);
    divider->setFixedSize(1, 14);
    divider->setStyleSheet(
        QStringLiteral("background: %1;").arg(Colors::css(Colors::faded(Colors::secondary(), 0.4))));
    row->addWidget(divider);
    clear_ = new QToolButton(this);
    clear_->setText(QStringLiteral("Clear"));
    clear_->setFont(font);
    clear_->setAutoRaise(true);
    clear_->setToolTip(QStringLiteral("Clear the run path from the canvas (Esc)"));
    clear_->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(clear_, &QToolButton::clicked, this, &FlowRunBanner::clear);
    row->addWidget(clear_);
    hide();
}

QString FlowRunBanner::statusText(const model::FlowRunHighlight& highlight)
{
    const auto steps = static_cast<long long>(highlight.visitedNodeIDs.size());
    const QString n = QString::number(steps);
    if (highlight.isLive)
        return steps == 0 ? QStringLiteral("Starting the run\u2026")
                          : QStringLiteral("Running \u00b7 step ") + n;
    if (highlight.succeeded == true)
        return QStringLiteral("Run path \u00b7 ") + n +
               (steps == 1 ? QStringLiteral(" step") : QStringLiteral(" steps"));
    return steps == 0 ? QStringLiteral("Run failed before the flow started")
                      : QStringLiteral("Run failed at step ") + n;
}

void FlowRunBanner::setHighlight(const model::FlowRunHighlight* highlight)
{
    if (!highlight) {
        hide();
        return;
    }
    isLive_ = highlight->isLive;
    spinner_->setVisible(isLive_);
    mark_->setVisible(!isLive_);
    if (!isLive_) {
        const bool succeeded = highlight->succeeded == true;
        mark_->setPixmap(Icons::pixmap(
            succeeded ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.octagon.fill"), 13,
            succeeded ? Colors::green() : Colors::red()));
    }
    const QString text = statusText(*highlight);
    if (status_->text() != text) status_->setText(text);
    clear_->setEnabled(!isLive_);
    adjustSize();
    show();
}

void FlowRunBanner::clear()
{
    // While the run is live the path stays, whether by the button or by Escape.
    if (isLive_ || !state_) return;
    state_->setFlowRunHighlight(std::nullopt);
}

void FlowRunBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
    const double radius = capsule.height() / 2;
    painter.setPen(Qt::NoPen);
    for (int ring = 3; ring >= 1; --ring) {
        painter.setBrush(QColor(0, 0, 0, 7));
        painter.drawRoundedRect(capsule.translated(0, 2).adjusted(-ring, -ring, ring, ring), radius + ring,
                                radius + ring);
    }
    painter.setBrush(Colors::controlBackground());
    painter.setPen(QPen(Colors::faded(Colors::primary(), 0.08), 1));
    painter.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

}  // namespace lumisk::screens
