#include "skelvane/map/MarkerSprites.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

static void initIconResource()
{
    Q_INIT_RESOURCE(icons);
}

namespace skelvane::map {

namespace {

// Rows of a turned sprite drawn at a time (see MarkerSprites::sprite).
constexpr int kTurnBand = 8;

int luminance(QRgb c)
{
    return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
}

QImage disc(int sizePx)
{
    QImage image(sizePx, sizePx, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, std::max(1.0, sizePx / 16.0)));
    p.setBrush(QColor(0, 0, 255));
    const double m = sizePx / 6.0;
    p.drawEllipse(QRectF(m, m, sizePx - 2 * m, sizePx - 2 * m));
    return image;
}

// "name@2x.png" beside "name.png": the same picture drawn at twice the size (QIcon's naming).
QString doubleSizeName(const QString& picture)
{
    qsizetype dot = picture.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < picture.lastIndexOf(QLatin1Char('/'))) {
        dot = picture.size();
    }
    return QString(picture).insert(dot, QLatin1String("@2x"));
}

} // namespace

QStringList mesIcones()
{
    initIconResource();
    QStringList names;
    for (int i = 0; i <= 12; ++i) {
        names << QStringLiteral(":/skelvane/icons/%1.png").arg(i, 2, 10, QLatin1Char('0'));
    }
    return names;
}

QImage loadMarkerPicture(const QString& picture, int sizePx)
{
    sizePx = std::max(1, sizePx);
    if (picture.isEmpty()) {
        return disc(sizePx);
    }
    initIconResource();
    QImage raster(picture);
    if (raster.isNull()) {
        return disc(sizePx);
    }
    // A larger marker (a high-DPI screen) is drawn from the picture made for twice the size
    // when there is one, rather than blown up from the small one.
    if (sizePx > raster.width() || sizePx > raster.height()) {
        const QImage larger(doubleSizeName(picture));
        if (!larger.isNull()) {
            raster = larger;
        }
    }
    raster = raster.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Sizes here are device pixels: the ratio QImage reads from an "@2x" name would make a
    // painter draw the picture at half its size.
    raster.setDevicePixelRatio(1.0);
    if (raster.size() == QSize(sizePx, sizePx)) {
        return raster;
    }
    // Smooth scaling averages the pixels a smaller picture leaves out (a painter would sample).
    return raster.scaled(sizePx, sizePx, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage recolour(const QImage& picture, const QColor& tint)
{
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    // The main colour: the most common opaque colour, in coarse bins.
    QHash<int, int> bins;
    QHash<int, QRgb> sample;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) >= 200) {
                const int bin =
                    (qRed(line[x]) >> 4) << 8 | (qGreen(line[x]) >> 4) << 4 | (qBlue(line[x]) >> 4);
                ++bins[bin];
                sample.insert(bin, line[x]);
            }
        }
    }
    if (bins.isEmpty()) {
        return picture;
    }
    const int mainBin = std::max_element(bins.begin(), bins.end()).key();
    const int ref = std::clamp(luminance(sample.value(mainBin)), 1, 254);
    const int tr = tint.red(), tg = tint.green(), tb = tint.blue();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            const int l = luminance(c);
            int r, g, b;
            if (l <= ref) { // darker than the main colour: toward black
                r = tr * l / ref;
                g = tg * l / ref;
                b = tb * l / ref;
            } else { // lighter: toward white
                const int f = (l - ref) * 255 / (255 - ref);
                r = tr + (255 - tr) * f / 255;
                g = tg + (255 - tg) * f / 255;
                b = tb + (255 - tb) * f / 255;
            }
            line[x] = qRgba(r, g, b, qAlpha(c) * tint.alpha() / 255);
        }
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

const QImage& MarkerSprites::base(const BaseKey& key)
{
    auto it = m_bases.find(key);
    if (it == m_bases.end()) {
        QImage picture = loadMarkerPicture(m_pictures.at(key.picture), key.sizePx);
        if (key.tint != 0) {
            picture = recolour(picture, QColor::fromRgba(key.tint));
        }
        it = m_bases.insert(key, picture);
    }
    return *it;
}

int MarkerSprites::pictureId(const QString& picture)
{
    const auto it = m_pictureIds.constFind(picture);
    if (it != m_pictureIds.constEnd()) {
        return *it;
    }
    m_pictures.append(picture);
    return *m_pictureIds.insert(picture, static_cast<int>(m_pictures.size() - 1));
}

const MarkerSprites::Sprite& MarkerSprites::sprite(const QString& picture, int sizePx, QColor tint,
                                                   int angleDegrees, qreal devicePixelRatio)
{
    return sprite(pictureId(picture), sizePx, tint, angleDegrees, devicePixelRatio);
}

const MarkerSprites::Sprite& MarkerSprites::sprite(int picture, int sizePx, QColor tint,
                                                   int angleDegrees, qreal devicePixelRatio)
{
    const int buckets = 360 / kHeadingStep;
    const int bucket =
        ((static_cast<int>(std::lround(angleDegrees / double(kHeadingStep))) % buckets) + buckets) %
        buckets;
    const SpriteKey key{
        {picture, sizePx, tint.isValid() ? tint.rgba() : 0u}, bucket, devicePixelRatio};
    auto it = m_sprites.find(key);
    if (it != m_sprites.end()) {
        return *it;
    }
    ++m_epoch;
    if (m_sprites.size() >= kMaxSprites) {
        m_sprites.clear(); // a bound for odd colour mixes; a normal map uses a few thousand
    }
    const QImage& picture0 = base(key.base);
    // Room for the picture turned by any angle.
    const int side = bucket % (90 / kHeadingStep) == 0
                         ? sizePx
                         : static_cast<int>(std::ceil(sizePx * std::sqrt(2.0))) | 1;
    QImage turned(side, side, QImage::Format_ARGB32_Premultiplied);
    turned.fill(Qt::transparent);
    {
        QPainter p(&turned);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        // In bands of a few rows: antialiased, the turned square is filled in several spans a
        // row, and Qt's raster engine hands a fill of more than 96 spans to its thread pool and
        // waits for it, which cost more than the picture (hundreds of new sprites when zooming
        // out). Each band is a fill of its own, under that count. The picture is the same but
        // for rounding: about one pixel in 250 differs, by at most a few levels of 255.
        for (int top = 0; top < side; top += kTurnBand) {
            p.resetTransform();
            p.setClipRect(QRect(0, top, side, kTurnBand));
            p.translate(side / 2.0, side / 2.0);
            p.rotate(bucket * kHeadingStep); // clockwise on screen, as headings turn
            p.drawImage(QPointF(-sizePx / 2.0, -sizePx / 2.0), picture0);
        }
    }
    // Only the visible pixels are kept: a turned aircraft fills about half of its square, and
    // every pixel saved is a blend saved per marker per frame.
    int left = side, top = side, right = -1, bottom = -1;
    for (int y = 0; y < side; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(turned.constScanLine(y));
        for (int x = 0; x < side; ++x) {
            if (qAlpha(line[x]) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = y;
            }
        }
    }
    const QRect used =
        right < 0 ? QRect(0, 0, 1, 1) : QRect(QPoint(left, top), QPoint(right, bottom));
    Sprite sprite;
    sprite.pixmap = QPixmap::fromImage(turned.copy(used));
    sprite.pixmap.setDevicePixelRatio(devicePixelRatio);
    sprite.offset = QPointF(used.left() - side / 2.0, used.top() - side / 2.0) / devicePixelRatio;
    return *m_sprites.insert(key, sprite);
}

void MarkerSprites::clear()
{
    ++m_epoch;
    m_bases.clear();
    m_sprites.clear();
}

} // namespace skelvane::map
