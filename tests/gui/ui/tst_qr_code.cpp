// The web view's QR code: read back by an independent decoder (zbar's zbarimg) to the exact
// address, at several module sizes, and drawn as a reader expects it: whole pixels a module,
// black on white, the finder patterns in three corners, the 4-module quiet zone. Exits 77
// (skipped) where zbarimg is not installed (Debian package zbar-tools).

#include "skelvane/ui/QrCode.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace skelvane;

namespace {

// What zbarimg reads in a picture file, nothing when it finds no code.
QString decode(const QImage& image, const QString& folder)
{
    const QString file = folder + QStringLiteral("/code.png");
    if (!image.save(file, "PNG")) {
        return {};
    }
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    if (!zbar.waitForFinished(20000) || zbar.exitCode() != 0) {
        return {};
    }
    QByteArray out = zbar.readAllStandardOutput();
    if (out.endsWith('\n')) {
        out.chop(1);
    }
    return QString::fromUtf8(out);
}

} // namespace

class TestQrCode : public QObject
{
    Q_OBJECT
private slots:
    void readBackAndDrawnForAReader_data();
    void readBackAndDrawnForAReader();
    void moduleSizeFitsTheSpace_data();
    void moduleSizeFitsTheSpace();
    void nothingToEncode();

private:
    QTemporaryDir m_dir;
};

void TestQrCode::readBackAndDrawnForAReader_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("modulePixels");
    const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
    QTest::newRow("local address, 8 px")
        << QStringLiteral("http://192.168.1.20:35580/?key=") + key << 8;
    QTest::newRow("local address, 3 px")
        << QStringLiteral("http://192.168.1.20:35580/?key=") + key << 3;
    QTest::newRow("loopback, short port") << QStringLiteral("http://127.0.0.1:1/?key=") + key << 5;
    QTest::newRow("host name, upper and lower case, '-' and '_'")
        << QStringLiteral(
               "http://Tablette-Salon.home.arpa:65535/?key=AbCdEf-_0123456789abcdefGHIJKL")
        << 4;
    QTest::newRow("IPv6 address") << QStringLiteral("http://[fd12:3456:789a::1]:35580/?key=") + key
                                  << 6;
    QTest::newRow("long address (a larger version)")
        << QStringLiteral("http://") + QString(120, u'a') + QStringLiteral(".example:35580/?key=") +
               key
        << 4;
}

void TestQrCode::readBackAndDrawnForAReader()
{
    QFETCH(QString, text);
    QFETCH(int, modulePixels);
    const QImage image = ui::qrCodeImage(text, modulePixels);
    QVERIFY(!image.isNull());
    QCOMPARE(decode(image, m_dir.path()), text);

    // Square, whole modules, a size QR codes have (21 modules plus 4 a version).
    QCOMPARE(image.width(), image.height());
    QCOMPARE(image.width() % modulePixels, 0);
    const int modules = image.width() / modulePixels - 2 * 4;
    QVERIFY2(modules >= 21 && (modules - 21) % 4 == 0, qPrintable(QString::number(modules)));

    // Every module one colour, black or white; the quiet zone white.
    const auto dark = [&](int column, int row) { // in modules, the quiet zone at -4..-1
        const int x0 = (column + 4) * modulePixels;
        const int y0 = (row + 4) * modulePixels;
        const QRgb first = image.pixel(x0, y0);
        for (int y = y0; y < y0 + modulePixels; ++y) {
            for (int x = x0; x < x0 + modulePixels; ++x) {
                if (image.pixel(x, y) != first) {
                    return -1;
                }
            }
        }
        if (first == qRgb(0, 0, 0)) {
            return 1;
        }
        return first == qRgb(255, 255, 255) ? 0 : -1;
    };
    for (int row = -4; row < modules + 4; ++row) {
        for (int column = -4; column < modules + 4; ++column) {
            const int value = dark(column, row);
            QVERIFY2(value >= 0, qPrintable(QStringLiteral("module %1,%2").arg(column).arg(row)));
            const bool quiet = row < 0 || column < 0 || row >= modules || column >= modules;
            if (quiet) {
                QVERIFY2(value == 0,
                         qPrintable(QStringLiteral("quiet zone %1,%2").arg(column).arg(row)));
            }
        }
    }
    // The three finder patterns: a dark ring, a light ring, a dark 3 x 3 centre, then the light
    // separator.
    for (const auto& [left, top] :
         {std::pair{0, 0}, std::pair{modules - 7, 0}, std::pair{0, modules - 7}}) {
        for (int r = 0; r < 7; ++r) {
            for (int c = 0; c < 7; ++c) {
                const int ring = std::max(std::abs(r - 3), std::abs(c - 3));
                QCOMPARE(dark(left + c, top + r), ring == 2 ? 0 : 1);
            }
        }
    }
    QCOMPARE(dark(7, 7), 0);
    QCOMPARE(dark(modules - 8, 7), 0);
    QCOMPARE(dark(7, modules - 8), 0);
}

void TestQrCode::moduleSizeFitsTheSpace_data()
{
    QTest::addColumn<int>("pixels");
    QTest::addColumn<int>("minimum");
    QTest::newRow("the address window") << 330 << 4;
    QTest::newRow("a large window") << 1000 << 4;
    QTest::newRow("too small: the minimum") << 50 << 4;
}

void TestQrCode::moduleSizeFitsTheSpace()
{
    QFETCH(int, pixels);
    QFETCH(int, minimum);
    // No digits and no capitals, so all of it goes in 8-bit mode: 63 bytes, more than version 4
    // holds at level M (62), within version 5 (84), so 17 + 4 x 5 = 37 modules, and 45 with
    // the quiet zone.
    const QString text =
        QStringLiteral("http://tablette.home.arpa/?key=abcdefabcdefabcdefabcdefabcdefab");
    QCOMPARE(text.toUtf8().size(), 63);
    const int side = 45;
    QCOMPARE(ui::qrCodeImage(text, 1).width(), side);
    const int chosen = ui::qrModulePixels(text, pixels, minimum);
    QCOMPARE(chosen, std::max(minimum, pixels / side));
    const QImage image = ui::qrCodeImage(text, chosen);
    QCOMPARE(image.width(), side * chosen);
    QCOMPARE(decode(image, m_dir.path()), text);
}

void TestQrCode::nothingToEncode()
{
    QVERIFY(ui::qrCodeImage(QString(), 4).isNull());
    QVERIFY(ui::qrCodeImage(QStringLiteral("http://x/"), 0).isNull());
    // Beyond the largest code (2,331 bytes at level M).
    QVERIFY(ui::qrCodeImage(QString(3000, u'a'), 2).isNull());
    QCOMPARE(ui::qrModulePixels(QString(3000, u'a'), 330, 4), 0);
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
        std::fputs("zbarimg not found (Debian package zbar-tools): skipped\n", stderr);
        return 77;
    }
    TestQrCode test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qr_code.moc"
