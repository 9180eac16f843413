#pragma once
// A titled card: a header row (optional symbol in the tint, the title in the card-title font,
// optional trailing widget) over the content, padded 16 on the window background, with rounded
// corners (12), a faint border and a soft shadow.

#include <QColor>
#include <QFrame>

class QLabel;
class QVBoxLayout;

namespace lumisk::ui {

class SectionCard : public QFrame {
    Q_OBJECT

public:
    SectionCard(const QString& title, const QString& icon, const QColor& tint, QWidget* trailing = nullptr,
                QWidget* parent = nullptr);

    // Where the caller puts the card's content (spacing 12 below the header).
    QVBoxLayout* contentLayout() const { return content_; }
    QLabel* titleLabel() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* content_;
    QLabel* title_;
};

}  // namespace lumisk::ui
