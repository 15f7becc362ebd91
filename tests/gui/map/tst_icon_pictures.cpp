// The map's icons as the program draws them, from the PNGs the build makes, against the same
// icons drawn from their SVGs by QtSvg; and the rule that picks the picture made for twice the
// size (name@2x.png) when a marker is drawn larger than its picture.
#include "skelvane/map/MarkerSprites.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

using namespace skelvane::map;

namespace {

// How far a picture is from the expected one, over the pixels either of them covers.
struct Difference
{
    double meanChannel = 0; // mean absolute difference of the premultiplied channels, 0-255
    double farShare = 0;    // share of those pixels with a channel off by more than kFar
    int covered = 0;
};

constexpr int kFar = 64;

Difference compare(const QImage& actualImage, const QImage& expectedImage)
{
    const QImage a = actualImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage e = expectedImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Difference d;
    long long sum = 0;
    int far = 0;
    for (int y = 0; y < e.height(); ++y) {
        const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* le = reinterpret_cast<const QRgb*>(e.constScanLine(y));
        for (int x = 0; x < e.width(); ++x) {
            if (qAlpha(la[x]) == 0 && qAlpha(le[x]) == 0) {
                continue;
            }
            const int channels[] = {
                std::abs(qRed(la[x]) - qRed(le[x])), std::abs(qGreen(la[x]) - qGreen(le[x])),
                std::abs(qBlue(la[x]) - qBlue(le[x])), std::abs(qAlpha(la[x]) - qAlpha(le[x]))};
            sum += channels[0] + channels[1] + channels[2] + channels[3];
            far += *std::max_element(std::begin(channels), std::end(channels)) > kFar;
            ++d.covered;
        }
    }
    if (d.covered > 0) {
        d.meanChannel = sum / (4.0 * d.covered);
        d.farShare = far / double(d.covered);
    }
    return d;
}

QImage drawSvg(const QString& file, int sizePx)
{
    QSvgRenderer svg(file);
    QImage image(sizePx, sizePx, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!svg.isValid()) {
        return {};
    }
    QPainter p(&image);
    svg.render(&p, QRectF(0, 0, sizePx, sizePx));
    return image;
}

// The SVG originals of the icon list, in index order ("NN-name.svg").
QStringList iconSources()
{
    const QDir dir(QStringLiteral(SKELVANE_SOURCE_DIR "/src/map/icons"));
    QStringList files;
    for (const QString& name : dir.entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name)) {
        files << dir.filePath(name);
    }
    return files;
}

bool writeSolid(const QString& file, int sizePx, QColor colour)
{
    QImage image(sizePx, sizePx, QImage::Format_ARGB32);
    image.fill(colour);
    return image.save(file, "PNG");
}

// Painted as the marker sprites paint it, in device pixels.
QImage paintAt(const QImage& picture, int sizePx)
{
    QImage canvas(sizePx, sizePx, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.drawImage(QPointF(0, 0), picture);
    return canvas;
}

} // namespace

class TestIconPictures : public QObject
{
    Q_OBJECT
private slots:
    void everyIconHasItsSvg();
    void iconMatchesItsSvg_data();
    void iconMatchesItsSvg();
    void pictureForTheSize_data();
    void pictureForTheSize();
};

void TestIconPictures::everyIconHasItsSvg()
{
    const QStringList names = mesIcones();
    const QStringList sources = iconSources();
    QCOMPARE(names.size(), 13);
    QCOMPARE(sources.size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString index = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY2(QFileInfo(sources[i]).fileName().startsWith(index + QLatin1Char('-')),
                 qPrintable(sources[i]));
        QCOMPARE(names[i], QStringLiteral(":/skelvane/icons/%1.png").arg(index));
        QVERIFY2(QFile::exists(names[i]), qPrintable(names[i]));
    }
}

void TestIconPictures::iconMatchesItsSvg_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("sizePx");
    const QStringList sources = iconSources();
    for (qsizetype i = 0; i < sources.size(); ++i) {
        for (const int size : {32, 64}) {
            QTest::addRow("%s at %d", qPrintable(QFileInfo(sources[i]).baseName()), size)
                << static_cast<int>(i) << size;
        }
    }
}

// The PNG drawn at build time by another SVG renderer is the same picture, at the same place
// and scale, as QtSvg draws from the original; antialiased edges differ a little. At twice the
// size the picture comes from the @2x file, so it is as sharp as the SVG drawn that large.
// Bounds, as measured: the real pictures differ by a mean of at most 5.2 (11.3 for the thin
// ring of icon 10 at 32 px) with at most 1.2 % of pixels far off; a neighbouring icon, a
// one-pixel shift, a one-pixel margin, or the 32 px picture enlarged to 64 px put 5 % to 97 %
// of the pixels far off.
void TestIconPictures::iconMatchesItsSvg()
{
    QFETCH(int, index);
    QFETCH(int, sizePx);
    const QString name = mesIcones().value(index);
    const QImage actual = loadMarkerPicture(name, sizePx);
    const QImage expected = drawSvg(iconSources().value(index), sizePx);
    QVERIFY(!expected.isNull());
    QCOMPARE(actual.size(), QSize(sizePx, sizePx));

    const Difference d = compare(paintAt(actual, sizePx), expected);
    const QString report = QStringLiteral("%1 at %2 px: mean %3, far share %4 of %5 pixels")
                               .arg(name)
                               .arg(sizePx)
                               .arg(d.meanChannel, 0, 'f', 2)
                               .arg(d.farShare, 0, 'f', 3)
                               .arg(d.covered);
    QVERIFY2(d.covered > sizePx * sizePx / 8, qPrintable(report));
    QVERIFY2(d.meanChannel < 12.0, qPrintable(report));
    QVERIFY2(d.farShare < 0.03, qPrintable(report));
    if (sizePx > 32) {
        // Drawn from the @2x picture itself, not enlarged from the 32 px one.
        const QImage doubled(
            QString(name).replace(QLatin1String(".png"), QLatin1String("@2x.png")));
        QCOMPARE(doubled.size(), QSize(sizePx, sizePx));
        QVERIFY(actual == doubled.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

void TestIconPictures::pictureForTheSize_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<int>("sizePx");
    QTest::addColumn<QColor>("centre");
    QTest::addColumn<bool>("cornerTransparent");

    const QColor small(255, 0, 0), large(255, 255, 0), alone(0, 160, 0), disc(0, 0, 255);
    QTest::newRow("own size") << "pic.png" << 32 << small << false;
    QTest::newRow("smaller: the picture itself, reduced") << "pic.png" << 16 << small << false;
    QTest::newRow("twice: the @2x picture") << "pic.png" << 64 << large << false;
    QTest::newRow("between: the @2x picture, reduced") << "pic.png" << 48 << large << false;
    QTest::newRow("no @2x beside it: enlarged") << "alone.png" << 64 << alone << false;
    QTest::newRow("unreadable @2x: enlarged") << "badpair.png" << 64 << alone << false;
    QTest::newRow("no extension") << "plain" << 64 << large << false;
    QTest::newRow("dot in the folder name") << "v1.2/plain" << 64 << large << false;
    QTest::newRow("unreadable picture: disc") << "broken.png" << 32 << disc << true;
    QTest::newRow("missing picture: disc") << "nothing.png" << 64 << disc << true;
}

// A user's picture beside the program follows the same rule as the icon list.
void TestIconPictures::pictureForTheSize()
{
    QFETCH(QString, picture);
    QFETCH(int, sizePx);
    QFETCH(QColor, centre);
    QFETCH(bool, cornerTransparent);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("v1.2")));
    const QColor small(255, 0, 0), large(255, 255, 0), alone(0, 160, 0);
    QVERIFY(writeSolid(dir.filePath(QStringLiteral("pic.png")), 32, small));
    QVERIFY(writeSolid(dir.filePath(QStringLiteral("pic@2x.png")), 64, large));
    QVERIFY(writeSolid(dir.filePath(QStringLiteral("alone.png")), 32, alone));
    QVERIFY(writeSolid(dir.filePath(QStringLiteral("badpair.png")), 32, alone));
    QVERIFY(writeSolid(dir.filePath(QStringLiteral("plain")), 32, small));
    QVERIFY(writeSolid(dir.filePath(QStringLiteral("plain@2x")), 64, large));
    QVERIFY(writeSolid(dir.filePath(QStringLiteral("v1.2/plain")), 32, small));
    QVERIFY(writeSolid(dir.filePath(QStringLiteral("v1.2/plain@2x")), 64, large));
    for (const char* name : {"broken.png", "badpair@2x.png"}) {
        QFile garbage(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a picture at all");
    }

    const QImage image = loadMarkerPicture(dir.filePath(picture), sizePx);
    QCOMPARE(image.size(), QSize(sizePx, sizePx));
    QCOMPARE(image.devicePixelRatio(), 1.0); // device pixels, whatever the file's name says
    QCOMPARE(image.pixelColor(sizePx / 2, sizePx / 2), centre);
    QCOMPARE(image.pixelColor(0, 0).alpha() == 0, cornerTransparent);
}

QTEST_MAIN(TestIconPictures)
#include "tst_icon_pictures.moc"
