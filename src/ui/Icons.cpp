#include "ui/Icons.hpp"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <map>
#include <memory>

#include "ui/Colors.hpp"

namespace lumisk::ui::Icons {

namespace {

QString resourcePath(const QString& symbol)
{
    return QStringLiteral(":/symbols/") + symbol + QStringLiteral(".svg");
}

// Renderers are parsed once per symbol and live as long as the process.
QSvgRenderer* renderer(const QString& symbol)
{
    static std::map<QString, std::unique_ptr<QSvgRenderer>> cache;
    auto found = cache.find(symbol);
    if (found != cache.end()) return found->second.get();
    std::unique_ptr<QSvgRenderer> parsed;
    if (QFile::exists(resourcePath(symbol))) {
        parsed = std::make_unique<QSvgRenderer>(resourcePath(symbol));
        if (!parsed->isValid()) parsed.reset();
    }
    return cache.emplace(symbol, std::move(parsed)).first->second.get();
}

}  // namespace

bool has(const QString& symbol)
{
    return renderer(symbol) != nullptr;
}

QImage rendered(const QString& symbol, int size)
{
    const qreal scale = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QImage image(QSize(size, size) * scale, QImage::Format_ARGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    if (QSvgRenderer* svg = renderer(symbol)) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg->render(&painter, QRectF(0, 0, size, size));
    }
    return image;
}

QPixmap original(const QString& symbol, int size)
{
    return QPixmap::fromImage(rendered(symbol, size));
}

QPixmap pixmap(const QString& symbol, int size, const QColor& color)
{
    // The drawings are black with white cut-outs: black becomes the tint, white becomes a hole.
    QImage image = rendered(symbol, size);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int coverage = qAlpha(pixel) * (255 - qGray(pixel)) / 255 * color.alpha() / 255;
            line[x] = qRgba(color.red(), color.green(), color.blue(), coverage);
        }
    }
    return QPixmap::fromImage(image);
}

QIcon icon(const QString& symbol, const QColor& color)
{
    // Ten renderings each: kept, since views ask again at every refresh (the navigator's tabs at
    // each change of the document). The symbols and tints in use are a small fixed set.
    static QHash<QString, QIcon> made;
    const qreal scale = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const QString key = symbol + QLatin1Char('|') + QString::number(color.rgba(), 16) + QLatin1Char('|') +
                        QString::number(scale);
    if (auto found = made.constFind(key); found != made.cend()) return found.value();
    QIcon result;
    for (int size : {12, 16, 24, 32, 48}) {
        result.addPixmap(pixmap(symbol, size, color), QIcon::Normal);
        result.addPixmap(pixmap(symbol, size, Colors::faded(color, 0.35)), QIcon::Disabled);
    }
    made.insert(key, result);
    return result;
}

}  // namespace lumisk::ui::Icons
