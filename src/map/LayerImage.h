#pragma once
// The transparent layers the map draws lines into and reuses (route lines, the trail). UI thread.

#include <QImage>

#include <algorithm>

namespace skelvane::map {

// Makes `layer` a fully transparent premultiplied image of `pixels` at `dpr`. A layer of that
// size and ratio already is transparent but for `inked` (device pixels): only that part is
// cleared, since a whole layer of it costs milliseconds.
inline void clearLayer(QImage& layer, QSize pixels, qreal dpr, QRect inked)
{
    if (layer.size() != pixels || layer.devicePixelRatio() != dpr ||
        layer.format() != QImage::Format_ARGB32_Premultiplied) {
        layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        return;
    }
    inked = inked.intersected(layer.rect());
    for (int y = inked.top(); y <= inked.bottom(); ++y) {
        std::fill_n(reinterpret_cast<QRgb*>(layer.scanLine(y)) + inked.left(), inked.width(),
                    QRgb(0));
    }
}

} // namespace skelvane::map
