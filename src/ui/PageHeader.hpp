#pragma once
// The header at the top of a page: an accent icon tile (36, symbol 16), the title in the page-title
// font with the subtitle under it in the secondary colour, then the caller's trailing widget.

#include <QColor>
#include <QWidget>

class QLabel;

namespace lumisk::ui {

class PageHeader : public QWidget {
    Q_OBJECT

public:
    PageHeader(const QString& icon, const QColor& tint, const QString& title, const QString& subtitle,
               QWidget* trailing = nullptr, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

private:
    QLabel* title_;
    QLabel* subtitle_;
};

}  // namespace lumisk::ui
