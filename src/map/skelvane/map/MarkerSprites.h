#pragma once
// Marker pictures ready to blit: each (picture, size, tint, heading bucket) is drawn once,
// tinted and turned, at the device pixel ratio, then drawn with a plain drawPixmap every
// frame. Headings go in 5-degree steps; pictures are known by a small number so that a frame's
// thousands of look-ups hash no names. Lives on the UI thread; owns the pixmaps.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace skelvane::map {

// Resource names of the map's 32 x 32 icon list, by index: 0 the airport sign, 1-12 aircraft.
QStringList mesIcones();

class MarkerSprites
{
public:
    static constexpr int kHeadingStep = 5;
    static constexpr qsizetype kMaxSprites = 8192;

    // `picture` is a resource or file name of a raster picture, or empty for a plain disc.
    // sizePx is the marker's size in device pixels; a null tint keeps the picture's colours,
    // otherwise the picture is recoloured so that its main colour becomes the tint.
    struct Sprite
    {
        QPixmap pixmap; // trimmed to its visible pixels
        QPointF offset; // of the pixmap's top left from the marker's position, logical pixels
    };
    const Sprite& sprite(const QString& picture, int sizePx, QColor tint, int angleDegrees,
                         qreal devicePixelRatio);
    // The number that stands for a picture name; it stays the same for the cache's lifetime.
    int pictureId(const QString& picture);
    const Sprite& sprite(int pictureId, int sizePx, QColor tint, int angleDegrees,
                         qreal devicePixelRatio);
    int count() const { return static_cast<int>(m_sprites.size()); }
    // Changes whenever sprites are added or dropped (which may move those handed out before).
    quint64 epoch() const { return m_epoch; }
    // Drops the pictures drawn so far (picture numbers stay valid).
    void clear();

private:
    struct BaseKey
    {
        int picture;
        int sizePx;
        QRgb tint;
        friend bool operator==(const BaseKey&, const BaseKey&) = default;
        friend size_t qHash(const BaseKey& k, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, k.picture, k.sizePx, k.tint);
        }
    };
    struct SpriteKey
    {
        BaseKey base;
        int bucket;
        qreal dpr;
        friend bool operator==(const SpriteKey&, const SpriteKey&) = default;
        friend size_t qHash(const SpriteKey& k, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, k.base, k.bucket, k.dpr);
        }
    };
    const QImage& base(const BaseKey& key);

    QHash<QString, int> m_pictureIds;
    QStringList m_pictures; // by number
    QHash<BaseKey, QImage> m_bases;
    QHash<SpriteKey, Sprite> m_sprites;
    quint64 m_epoch = 0;
};

// The picture drawn at sizePx x sizePx pixels (transparent where the picture is); empty names
// give a disc. A missing or unreadable picture gives a disc too, so a marker never disappears.
// Larger than the picture itself, it is drawn from "name@2x.ext" beside it when that can be read
// (the icon list has one for each icon), so that high-DPI screens get a sharp picture.
QImage loadMarkerPicture(const QString& picture, int sizePx);
// The picture with its main colour replaced by `tint`, keeping lighter and darker details.
QImage recolour(const QImage& picture, const QColor& tint);

} // namespace skelvane::map
