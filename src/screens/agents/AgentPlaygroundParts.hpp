#pragma once
// Small pieces the agent builder's Playground and Evaluation tabs draw with: a tinted rounded box and
// the crossing between the shell's QUuid and the records' Uuid.

#include <QColor>
#include <QUuid>
#include <QWidget>

#include "lumisk/core/Uuid.hpp"

class QVBoxLayout;

namespace lumisk::screens {

inline Uuid uuidOf(const QUuid& id)
{
    const QByteArray bytes = id.toRfc4122();
    Uuid::Bytes out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(bytes[static_cast<int>(i)]);
    return Uuid(out);
}

inline QUuid quuidOf(const Uuid& id)
{
    return QUuid::fromRfc4122(QByteArrayView(id.bytes().data(), static_cast<qsizetype>(id.bytes().size())));
}

// Content inset by `padding` over a rounded rectangle of `radius` filled with the text colour at
// `fill`, with a one-pixel inner border of it at `border` (none when 0).
class TintedBox : public QWidget {
    Q_OBJECT

public:
    TintedBox(int padding, int radius, double fill, double border = 0, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int radius_;
    double fill_;
    double border_;
    QVBoxLayout* content_;
};

}  // namespace lumisk::screens
