#pragma once
// A one-line label that gives up width when space is short: it draws its text cut with an ellipsis
// (at the end, or in the middle). Callers that want the whole text in a tooltip set it.

#include <QLabel>

namespace lumisk::ui {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, Qt::TextElideMode mode = Qt::ElideRight,
                         QWidget* parent = nullptr);

    // As narrow as an ellipsis; as wide as the whole text when there is room.
    QSize minimumSizeHint() const override;
    // Whether the text is drawn cut at the current width (the same test the painting makes).
    bool isElided() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
};

}  // namespace lumisk::ui
