// Label pictures and label placement: a label rebuilt from the kept pictures of its unchanged
// lines looks as if drawn afresh, texts are split and measured as drawn, and the placement grid
// finds every overlap (also past the edges of the map) and none where labels only touch.
#include "skelvane/map/LabelCache.h"
#include "skelvane/map/LabelLayout.h"

#include <QtTest>

#include <vector>

using namespace skelvane::map;

namespace {

// Light, slightly translucent fill (alpha 235) used by most rows. For inkPixels its grey is
// qGray(255, 255, 232) = 251, so black text at grey 0 counts as ink.
const QColor kFill(255, 255, 232, 235);

// Every label in these tests shares the black colour and the rounded frame, so the fill is the
// only part of the look a row can vary.
LabelCache::Look look(QColor fill = kFill)
{
    return {fill, QColor(Qt::black), LabelFrame::RoundedRectangle};
}

// The generation defaults to 1, so handle(3) names the same marker in every frame.
// reusedSlotStartsAfresh passes 2 to stand for another marker in slot 5.
MarkerHandle handle(std::uint32_t index, std::uint32_t generation = 1)
{
    return {index, generation};
}

// The largest difference of any channel of any pixel.
int largestDifference(const QImage& a, const QImage& b)
{
    // Reads b at a's coordinates, so callers compare the two sizes first. The result ranges from 0
    // to 255.
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest =
                std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

// Counts the pixels whose grey is more than 100 away from the fill's grey; alpha is ignored. With
// kFill, an antialiased pixel of grey 180 is 71 away and does not count.
int inkPixels(const QImage& image, QColor fill)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += std::abs(qGray(c.rgb()) - qGray(fill.rgb())) > 100 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

class TestLabels : public QObject
{
    Q_OBJECT
private slots:
    void rebuiltLabelLooksDrawnAfresh_data();
    void rebuiltLabelLooksDrawnAfresh();
    void linesAsDrawn_data();
    void linesAsDrawn();
    void reusedSlotStartsAfresh();
    void placement_data();
    void placement();
};

void TestLabels::rebuiltLabelLooksDrawnAfresh_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<QColor>("fill");
    // How many kept pictures reusedPicturesThisFrame must report for the rebuild.
    QTest::addColumn<int>("reused");

    // The two texts differ only in one digit of the first line, 3000ft against 3100ft.
    const QString before = QStringLiteral("AFR 1234 ALT 3000ft\r\nA320 F-GKXA\r\nObjectID : 1234");
    const QString after = QStringLiteral("AFR 1234 ALT 3100ft\r\nA320 F-GKXA\r\nObjectID : 1234");
    QTest::newRow("traffic") << before << after << 1.0 << kFill << 3;
    QTest::newRow("high density") << before << after << 2.0 << kFill << 3;
    QTest::newRow("fractional ratio") << before << after << 1.5 << kFill << 3;
    // The hover colour is opaque and dark: the text is white.
    QTest::newRow("hovered") << before << after << 1.0 << QColor(0, 128, 0) << 3;
    QTest::newRow("accents and a changed first line")
        << QStringLiteral("LFLY (Aérodrome de Bron)\r\nMétéo 12")
        << QStringLiteral("LFLY (Aérodrome de Bron)\r\nMétéo 13") << 1.0 << kFill << 1;
    QTest::newRow("accented capitals and descenders")
        << QStringLiteral("ÅÉÎ Ärö gjpq|\nALT 1") << QStringLiteral("ÅÉÎ Ärö gjpq|\nALT 2") << 1.0
        << kFill << 2;
    // Kerning and ligatures in the kept head of a changed line.
    QTest::newRow("kerned head") << QStringLiteral("AVA LTo. Tyfi ALT 100 GS 2")
                                 << QStringLiteral("AVA LTo. Tyfi ALT 100 GS 3") << 1.0 << kFill
                                 << 1;
    QTest::newRow("kerned head, high density")
        << QStringLiteral("AVA LTo. Tyfi ALT 100 Y") << QStringLiteral("AVA LTo. Tyfi ALT 100 W")
        << 2.0 << kFill << 1;
    // The trailing "\r\n" is a blank last line, and blank last lines are dropped, so the first
    // label has one line and the second adds one.
    QTest::newRow("line added") << QStringLiteral("AFR 7711\r\n")
                                << QStringLiteral("AFR 7711\r\nGS 230Kts") << 1.0 << kFill << 1;
}

void TestLabels::rebuiltLabelLooksDrawnAfresh()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(qreal, dpr);
    QFETCH(QColor, fill);
    QFETCH(int, reused);

    // The first frame draws the old text for handle 3. The second looks up the same handle with
    // the new text, so its pixmap is rebuilt from what the first frame kept, and exactly one label
    // is built.
    LabelCache running;
    running.beginFrame();
    running.pixmap(running.label(handle(3), before), look(fill), dpr);
    running.beginFrame();
    LabelCache::Label& changed = running.label(handle(3), after);
    const QImage rebuilt = running.pixmap(changed, look(fill), dpr).toImage();
    QCOMPARE(running.builtThisFrame(), 1);
    QCOMPARE(running.reusedPicturesThisFrame(), reused);

    // A cache with no history draws the new text from nothing; it is the reference picture.
    LabelCache fresh;
    fresh.beginFrame();
    LabelCache::Label& first = fresh.label(handle(3), after);
    const QImage drawn = fresh.pixmap(first, look(fill), dpr).toImage();
    QCOMPARE(fresh.reusedPicturesThisFrame(), 0);

    // Equal sizes keep largestDifference's reads inside both images.
    QCOMPARE(changed.size, first.size);
    QCOMPARE(rebuilt.size(), drawn.size());
    QCOMPARE(rebuilt.devicePixelRatio(), dpr);
    QVERIFY(inkPixels(drawn, fill) > 50); // there is text to compare
    // Equal but for the last bit of rounding where the ink of two glyphs overlaps.
    QVERIFY(largestDifference(rebuilt, drawn) <= 1);

    // The same pictures serve the next change as well.
    running.beginFrame();
    // Appending a space changes the text once more; it must still cost one build.
    running.pixmap(running.label(handle(3), after + QStringLiteral(" ")), look(fill), dpr);
    QCOMPARE(running.builtThisFrame(), 1);
}

void TestLabels::linesAsDrawn_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sameAs"); // a text drawn with the same lines
    QTest::addColumn<int>("lines");

    QTest::newRow("line breaks with returns")
        << QStringLiteral("AFR 1\r\nALT 3000ft") << QStringLiteral("AFR 1\nALT 3000ft") << 2;
    QTest::newRow("trailing blank lines dropped")
        << QStringLiteral("AFR 1\r\n\r\n  \t\r\n") << QStringLiteral("AFR 1") << 1;
    QTest::newRow("return inside a line")
        << QStringLiteral("AF\rR 1") << QStringLiteral("AFR 1") << 1;
    QTest::newRow("blank line kept between")
        << QStringLiteral("AFR 1\n\nALT") << QStringLiteral("AFR 1\n \nALT") << 3;
    QTest::newRow("non-breaking space is blank")
        << QStringLiteral("Météo\n\u00a0") << QStringLiteral("Météo") << 1;
    QTest::newRow("nothing to show") << QStringLiteral("\r\n \r\n") << QString() << 0;
}

void TestLabels::linesAsDrawn()
{
    QFETCH(QString, text);
    QFETCH(QString, sameAs);
    QFETCH(int, lines);

    // The reference text is looked up first so that its slot exists before any label is held.
    LabelCache cache;
    cache.beginFrame();
    // Both slots exist before any label is held: a label is valid until the next look-up.
    cache.label(handle(1), sameAs);
    // A copy, so it stays valid across the later look-ups.
    const LabelCache::Label label = cache.label(handle(0), text);
    QCOMPARE(label.lines.size(), lines);
    // A text with no lines to show gives an empty size, and there is no picture to compare.
    if (lines == 0) {
        QVERIFY(label.size.isEmpty());
        return;
    }
    const LabelCache::Label other = cache.label(handle(1), sameAs);
    QCOMPARE(label.size, other.size);
    // Loose bound: each line must add more than 10 px of height.
    QVERIFY(label.size.height() > lines * 10);
    // Carriage returns are not drawn: both pictures are the same.
    const QImage a = cache.pixmap(cache.label(handle(0), text), look(), 1).toImage();
    const QImage b = cache.pixmap(cache.label(handle(1), sameAs), look(), 1).toImage();
    QCOMPARE(a, b);
}

void TestLabels::reusedSlotStartsAfresh()
{
    LabelCache cache;
    cache.beginFrame();
    cache.pixmap(cache.label(handle(5, 1), QStringLiteral("AFR 1")), look(), 1);
    cache.beginFrame();
    // Same handle and same text in a new frame: the kept picture serves, and nothing is built.
    cache.pixmap(cache.label(handle(5, 1), QStringLiteral("AFR 1")), look(), 1);
    QCOMPARE(cache.builtThisFrame(), 0);
    // Another marker in the same slot with the same text: its label is its own.
    LabelCache::Label& label = cache.label(handle(5, 2), QStringLiteral("AFR 1"));
    QCOMPARE(label.generation, 2u);
    cache.pixmap(label, look(), 1);
    QCOMPARE(cache.builtThisFrame(), 1);
    // Though the text is identical, nothing drawn for generation 1 is reused for generation 2.
    QCOMPARE(cache.reusedPicturesThisFrame(), 0);
}

void TestLabels::placement_data()
{
    QTest::addColumn<std::vector<QRectF>>("taken");
    QTest::addColumn<std::vector<QRectF>>("candidates");
    QTest::addColumn<int>("chosen");

    // 80 x 30 at (100, 100), inside the 640 x 400 map that placement resets to.
    const QRectF label(100, 100, 80, 30);
    QTest::newRow("free area") << std::vector<QRectF>{} << std::vector<QRectF>{label} << 0;
    // The first candidate overlaps over x 140..180 and y 110..130. The second starts at y 132, two
    // pixels below the taken rect, so index 1 is chosen.
    QTest::newRow("overlap takes the next candidate")
        << std::vector<QRectF>{label}
        << std::vector<QRectF>{label.translated(40, 10), label.translated(0, 32)} << 1;
    // The candidate starts at x 180, exactly where the taken rect ends. Edges that only meet do
    // not collide, so index 0 is chosen.
    QTest::newRow("touching edges do not collide")
        << std::vector<QRectF>{label} << std::vector<QRectF>{label.translated(80, 0)} << 0;
    // A small taken rect inside a large candidate still blocks it. -1 means that no candidate was
    // placed.
    QTest::newRow("overlap across cells") << std::vector<QRectF>{QRectF(60, 60, 10, 10)}
                                          << std::vector<QRectF>{QRectF(0, 0, 200, 200)} << -1;
    // Both rects run left of x 0. The first candidate meets the taken rect over x -70..-50 and y
    // 20..40. The second lies wholly below y 40 and reaches into the map, so index 1 is chosen.
    QTest::newRow("overlap past the left edge")
        << std::vector<QRectF>{QRectF(-70, 10, 80, 30)}
        << std::vector<QRectF>{QRectF(-150, 20, 100, 30), QRectF(-150, 60, 160, 30)} << 1;
    // Taken and candidate overlap over x 640..670 and y 415..420, which lies wholly past both map
    // edges.
    QTest::newRow("overlap past the bottom right corner")
        << std::vector<QRectF>{QRectF(590, 390, 80, 30)}
        << std::vector<QRectF>{QRectF(640, 415, 80, 30)} << -1;
    // x 700..750 lies beyond the map's width of 640, so the candidate is refused even with nothing
    // taken.
    QTest::newRow("wholly outside is not placed")
        << std::vector<QRectF>{} << std::vector<QRectF>{QRectF(700, 10, 50, 20)} << -1;
    // A rect forced past the left edge must not block a candidate far inside the map.
    QTest::newRow("far inside is free") << std::vector<QRectF>{QRectF(-70, 10, 80, 30)}
                                        << std::vector<QRectF>{QRectF(500, 300, 80, 30)} << 0;
}

void TestLabels::placement()
{
    QFETCH(std::vector<QRectF>, taken);
    QFETCH(std::vector<QRectF>, candidates);
    QFETCH(int, chosen);

    LabelLayout layout;
    // Twice: a frame leaves nothing behind for the next.
    for (int frame = 0; frame < 2; ++frame) {
        // Each pass starts from an empty map of 640 x 400. The forced rects are taken without any
        // check.
        layout.reset(QSize(640, 400));
        for (const QRectF& rect : taken) {
            layout.force(rect);
        }
        QCOMPARE(layout.place(candidates), chosen);
        // Placing the chosen candidate a second time must fail, because it now collides with
        // itself.
        if (chosen >= 0) {
            // What was placed is taken now.
            QCOMPARE(
                layout.place(std::vector<QRectF>{candidates[static_cast<std::size_t>(chosen)]}),
                -1);
        }
    }
}

QTEST_MAIN(TestLabels)
#include "tst_labels.moc"
