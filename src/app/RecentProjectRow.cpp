/*
 * Builds one row in its constructor and leaves it as it is, so a project whose name or date has
 * changed needs a new row. The paths are worked on as text: QFileInfo splits them, and the home
 * folder is matched as a string prefix. The accessors hand back what the labels and folder_ were
 * given.
 */
#include "app/RecentProjectRow.hpp"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/Colors.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/RelativeDate.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

QString RecentProjectRow::abbreviatedFolder(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QString home = QDir::homePath();
    if (folder == home) return QStringLiteral("~");
    // The slash belongs to the match, so with home "/home/al" the folder "/home/al/work" becomes
    // "~/work" while "/home/alice" stays whole.
    if (folder.startsWith(home + QLatin1Char('/'))) return QStringLiteral("~") + folder.mid(home.size());
    return folder;
}

RecentProjectRow::RecentProjectRow(const RecentProject& project, const QDateTime& now, QWidget* parent)
    : QWidget(parent), project_(project), folder_(abbreviatedFolder(project.path))
{
    setToolTip(plainToolTip(project.path));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(10);

    auto* symbol = new QLabel(this);
    symbol->setFixedSize(30, 30);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(Icons::pixmap(QStringLiteral("shippingbox"), 14, Colors::secondary()));
    symbol->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 7px; }")
            .arg(Colors::css(Colors::controlBackground()),
                 Colors::css(Colors::faded(Colors::primary(), 0.08))));
    row->addWidget(symbol);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    // completeBaseName cuts the last extension only: "plan.v2.lumisk" shows as "plan.v2".
    name_ = new ElidedLabel(QFileInfo(project.path).completeBaseName(), Qt::ElideRight, this);
    name_->setFont(Fonts::withWeight(Fonts::bodySmall(), QFont::DemiBold));
    // Long folders keep their beginning and their end.
    location_ = new ElidedLabel(folder_, Qt::ElideMiddle, this);
    location_->setFont(Fonts::captionText());
    setTextColor(location_, Colors::secondary());
    texts->addWidget(name_);
    texts->addWidget(location_);
    // The stretch gives the texts the spare width, which puts the date at the right edge.
    row->addLayout(texts, 1);

    // Without a date date_ stays null, which dateText tests for.
    if (project.modified) {
        row->addSpacing(8);
        date_ = secondaryLabel(recentDateText(*project.modified, now), Fonts::captionText(), this);
        date_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(date_);
    }
}

QString RecentProjectRow::nameText() const
{
    return name_->text();
}
QString RecentProjectRow::dateText() const
{
    return date_ ? date_->text() : QString();
}

}  // namespace lumisk::app
