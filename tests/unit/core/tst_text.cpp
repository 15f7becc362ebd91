// Fixed-width 8-bit texts, Windows-1252, trimming and locale-free numbers.
#include "skelvane/core/Numbers.h"
#include "skelvane/core/Text8.h"

#include <QtTest>

#include <clocale>
#include <cstring>

using namespace skelvane::core;

class TestText : public QObject
{
    Q_OBJECT
private slots:
    void fixedFieldStopsAtNul();
    void fullFieldWithoutNul();
    void windows1252RoundTrip();
    void unmappableCharactersAreReported();
    void writeFixedTextKeepsANul();
    void trimming_data();
    void trimming();
    void asciiLowerFoldsOnlyAscii();
    void formatting();
    void formattingIgnoresTheLocale();
    void parsing_data();
    void parsing();
};

void TestText::fixedFieldStopsAtNul()
{
    // Reading stops at the first NUL, so the bytes after it are ignored, and a leading NUL gives
    // an empty text.
    char field[8] = {'A', 'F', 'R', '1', '2', 0, 'X', 'Y'};
    QCOMPARE(fixedText(field), std::string("AFR12"));
    char empty[4] = {0, 'Z', 'Z', 'Z'};
    QCOMPARE(fixedText(empty), std::string());
}

void TestText::fullFieldWithoutNul()
{
    // A text that fills its array has no NUL: it ends at the array's end, never beyond.
    struct
    {
        char field[6];
        // Placed right after the field, so reading past its end would pick up GHI.
        char after[4];
    } block;
    std::memcpy(block.field, "ABCDEF", 6);
    std::memcpy(block.after, "GHI", 4);
    QCOMPARE(fixedText(block.field), std::string("ABCDEF"));
}

void TestText::windows1252RoundTrip()
{
    // 0xE9 e-acute, 0x80 euro, 0x92 right single quote, 0x81 undefined -> C1 control.
    const std::string bytes = "Caf\xE9 \x80 l\x92"
                              "avion\x81";
    const std::string utf8 = decodeWindows1252(bytes);
    QCOMPARE(QString::fromStdString(utf8), QStringLiteral("Café € l\u2019avion\u0081"));
    // Starts true so the check proves encodeWindows1252 clears it on a lossless round trip.
    bool lossy = true;
    QCOMPARE(encodeWindows1252(utf8, &lossy), bytes);
    QVERIFY(!lossy);
}

void TestText::unmappableCharactersAreReported()
{
    // Starts false so each check proves the flag is set; an unmappable character, even one of
    // three bytes, and a cut sequence each become a single '?'.
    bool lossy = false;
    QCOMPARE(encodeWindows1252("a\xE6\x97\xA5z", &lossy), std::string("a?z")); // U+65E5
    QVERIFY(lossy);
    QCOMPARE(encodeWindows1252("a\xC3", &lossy), std::string("a?")); // cut sequence
    QVERIFY(lossy);
}

void TestText::writeFixedTextKeepsANul()
{
    char field[5];
    // Filled with 'x' so any byte left unwritten shows: the six-character text keeps 4 bytes plus
    // a NUL, and "é" is written as the single byte 0xE9 with the rest zeroed.
    std::memset(field, 'x', sizeof field);
    writeFixedText(field, sizeof field, "KVR001");
    QCOMPARE(std::string(field, 5), std::string("KVR0\0", 5));
    writeFixedText(field, sizeof field, "é");
    QCOMPARE(std::string(field, 5), std::string("\xE9\0\0\0\0", 5));
}

void TestText::trimming_data()
{
    // trimmed strips control characters such as \x01 as well as blanks and keeps inner spaces;
    // isBlank holds exactly when nothing is left.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blanks") << "  LFLL  "
                            << "LFLL";
    QTest::newRow("controls") << "\t\r\nLFLL\x01"
                              << "LFLL";
    QTest::newRow("inner kept") << " A B "
                                << "A B";
    QTest::newRow("only blanks") << " \t "
                                 << "";
}

void TestText::trimming()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const std::string s = text.toStdString();
    QCOMPARE(QString::fromStdString(std::string(trimmed(s))), expected);
    QCOMPARE(isBlank(s), expected.isEmpty());
}

void TestText::asciiLowerFoldsOnlyAscii()
{
    // Names match without regard to case whatever the locale; bytes beyond ASCII stay as they are.
    QCOMPARE(asciiLower("SimStart Text/XML"), std::string("simstart text/xml"));
    // Only A to Z change; 0xC9 passes through untouched.
    QCOMPARE(asciiLower("\xC9T\xC9"), std::string("\xC9t\xC9"));
}

void TestText::formatting()
{
    QCOMPARE(formatFixed(12.5, 2), std::string("12.50"));
    // -0.126 rounds to -0.13, zero decimals give no point, and formatShortest drops a zero
    // fraction.
    QCOMPARE(formatFixed(-0.126, 2), std::string("-0.13"));
    QCOMPARE(formatFixed(3.7, 0), std::string("4"));
    QCOMPARE(formatShortest(48.5), std::string("48.5"));
    QCOMPARE(formatShortest(3.0), std::string("3"));
    QCOMPARE(formatInt(-45), std::string("-45"));
}

void TestText::formattingIgnoresTheLocale()
{
    // A French locale (if the machine has one) must not turn "." into ",".
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The string setlocale returns may be overwritten by the next call, so it is copied first;
    // where the French locale is missing the switch fails and the test still passes.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    const std::string text = formatFixed(1.5, 1);
    const auto parsed = parseDouble("2.25");
    // The locale is restored before any check, so a failing QCOMPARE, which returns early, cannot
    // leave it set for later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    QCOMPARE(text, std::string("1.5"));
    QVERIFY(parsed.has_value());
    QCOMPARE(*parsed, 2.25);
}

void TestText::parsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    // Blanks around the number, a plus sign and exponents are accepted; a comma, trailing text,
    // empty text, NaN, infinities and a doubled sign are rejected.
    QTest::newRow("plain") << "45.725996" << true << 45.725996;
    QTest::newRow("signs and blanks") << " -0.5 " << true << -0.5;
    QTest::newRow("plus") << "+1448.50" << true << 1448.5;
    QTest::newRow("exponent") << "1e3" << true << 1000.0;
    QTest::newRow("comma is not a separator") << "1,5" << false << 0.0;
    QTest::newRow("trailing text") << "12abc" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
    QTest::newRow("inf") << "-inf" << false << 0.0;
    QTest::newRow("double sign") << "+-1" << false << 0.0;
}

void TestText::parsing()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    const auto parsed = parseDouble(text.toStdString());
    QCOMPARE(parsed.has_value(), ok);
    if (ok) {
        QCOMPARE(*parsed, value);
    }
    // parseInt is checked the same way on every row: blanks are trimmed and a fraction is
    // rejected.
    QCOMPARE(parseInt(" 42 "), std::optional<long long>(42));
    QCOMPARE(parseInt("4.2"), std::optional<long long>());
}

QTEST_APPLESS_MAIN(TestText)
#include "tst_text.moc"
