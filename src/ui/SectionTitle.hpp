#pragma once
// A section's title row: the title upper-cased in the label font with 0.4 tracking, an optional
// detail in the caption font, then whatever trailing widget the caller places at the right end.

#include <QWidget>

class QLabel;

namespace lumisk::ui {

class SectionTitle : public QWidget {
    Q_OBJECT

public:
    SectionTitle(const QString& title, const QString& detail = {}, QWidget* trailing = nullptr,
                 QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }  // null without a detail

private:
    QLabel* title_;
    QLabel* detail_ = nullptr;
};

}  // namespace lumisk::ui
