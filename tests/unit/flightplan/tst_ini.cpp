// INI reading with the profile functions' rules, and writing that keeps the rest of a file.
#include "skelvane/flightplan/IniFile.h"

#include <QtTest>

using namespace skelvane::flightplan;

namespace {

// Succeeds only if the file opened and every byte was written, so a short write fails the calling
// QVERIFY instead of leaving a half-written fixture behind.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Returns the file's raw bytes, or an empty array when it cannot be opened, so byte comparisons
// fail visibly rather than crashing.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The shared fixture, in CRLF with one byte per character: a comment line, a key above any
// section, blanks around a value, a blank line closing a section, and a last line with no line
// break. The write tests compare the file byte for byte against edited copies of this array, so
// any change here changes every expected result below.
const QByteArray kSettings = "; Skelvane settings\r\n"
                             "stray=before any section\r\n"
                             "[GENERAL]\r\n"
                             "PATHFP=C:\\Plans\\\r\n"
                             "Other = keep me \r\n"
                             "\r\n"
                             "[Journal]\r\n"
                             "Server=journal.example:35555\r\n"
                             "Caf\xE9=cr\xE8me"; // Windows-1252, no line break at the end

} // namespace

class TestIni : public QObject
{
    Q_OBJECT
private:
    // One temporary folder serves the whole test object; init() rewrites param.ini inside it
    // before every test function.
    QTemporaryDir m_dir;
    QString m_file;

private slots:
    void init();
    void read_data();
    void read();
    void missingFileReadsEmpty();
    void longValuesAreCut();
    void utf16Files_data();
    void utf16Files();
    void writeReplacesOnlyTheKeyLine();
    void writeAddsKeyAtTheEndOfItsSection();
    void writeAddsSectionAndCreatesFile();
    void writeKeepsCharactersWindows1252CannotHold();
    void writeRefusesLineBreaks();
    void failedWriteNamesTheFile();
};

// Qt runs init() before each test function and each data row, so a write made by one test never
// reaches the next.
void TestIni::init()
{
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(u"param.ini"_qs);
    QVERIFY(writeBytes(m_file, kSettings));
}

void TestIni::read_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The section name appears twice, in different case, and the key "later" exists only in the
    // second copy, which shows that lookup stops at the first match. The waypoint key also appears
    // twice, and the expected value comes from its first line.
    const QByteArray flight = "[ATC_RequestedFlightPlan.0]\n"
                              "  Waypoint.0  =  , LFMN, A = B ,  \n"
                              "waypoint.0=second line of the same key\n"
                              "quoted=\"  spaced  \"\n"
                              "single='x'\n"
                              "half=\"open\n"
                              "noequals\n"
                              "[ Spaced Section ]\n"
                              "k=v\n"
                              "[atc_requestedflightplan.0]\n"
                              "later=only in the second section of that name\n";
    // Inner commas and the second "=" stay in the value and only the outer blanks go: "  , LFMN, A
    // = B ,  " reads as ", LFMN, A = B ,".
    QTest::newRow("case-insensitive names, value after the first =")
        << flight << u"atc_requestedflightplan.0"_qs << u"WAYPOINT.0"_qs << u", LFMN, A = B ,"_qs;
    QTest::newRow("one pair of enclosing quotes dropped")
        << flight << u"ATC_RequestedFlightPlan.0"_qs << u"quoted"_qs << u"  spaced  "_qs;
    QTest::newRow("single quotes too")
        << flight << u"ATC_RequestedFlightPlan.0"_qs << u"single"_qs << u"x"_qs;
    QTest::newRow("unbalanced quote kept")
        << flight << u"ATC_RequestedFlightPlan.0"_qs << u"half"_qs << u"\"open"_qs;
    QTest::newRow("line without =")
        << flight << u"ATC_RequestedFlightPlan.0"_qs << u"noequals"_qs << QString();
    QTest::newRow("blanks inside the brackets")
        << flight << u"spaced section"_qs << u"k"_qs << u"v"_qs;
    QTest::newRow("only the first section of a name")
        << flight << u"ATC_RequestedFlightPlan.0"_qs << u"later"_qs << QString();
    QTest::newRow("absent section") << flight << u"GENERAL"_qs << u"k"_qs << QString();
    QTest::newRow("absent key") << flight << u"Spaced Section"_qs << u"x"_qs << QString();
    // An empty section name does not reach the keys written above the first header.
    QTest::newRow("lines before any section are not keys")
        << kSettings << u""_qs << u"stray"_qs << QString();
    QTest::newRow("settings file, CRLF")
        << kSettings << u"general"_qs << u"pathfp"_qs << u"C:\\Plans\\"_qs;
    QTest::newRow("blanks around a value")
        << kSettings << u"GENERAL"_qs << u"other"_qs << u"keep me"_qs;
    // "\xE9" and "\xE8" are single Windows-1252 bytes, so both the key and the value must compare
    // equal to the Unicode strings with é and è.
    QTest::newRow("Windows-1252 decoded, last line without a break")
        << kSettings << u"journal"_qs << u"café"_qs << u"crème"_qs;
    // Lines ended by a bare CR are split as well, so "B=2" is found after "A=1".
    QTest::newRow("bare CR line ends")
        << QByteArray("[S]\rA=1\rB=2\r") << u"S"_qs << u"B"_qs << u"2"_qs;
    QTest::newRow("degree sign of a flight file")
        << QByteArray("[P]\nw=N43\xB0 39.92'") << u"P"_qs << u"W"_qs << u"N43° 39.92'"_qs;
}

void TestIni::read()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QVERIFY(writeBytes(m_file, file));
    // QTEST compares the result with the row's "value" column; a null QString is expected wherever
    // no key matches.
    QTEST(ReadIniString(m_file, section, key), "value");
}

void TestIni::missingFileReadsEmpty()
{
    QCOMPARE(ReadIniString(m_dir.filePath(u"absent.ini"_qs), u"GENERAL"_qs, u"PATHFP"_qs),
             QString());
    // A folder where a file is expected reads as empty too, and cannot be loaded.
    QCOMPARE(ReadIniString(m_dir.path(), u"GENERAL"_qs, u"PATHFP"_qs), QString());
    // IniText::load reports this failure through ok(), while ReadIniString turns the same failure
    // into an empty string.
    QVERIFY(!IniText::load(m_dir.path()).ok());
}

void TestIni::longValuesAreCut()
{
    // The file holds 5000 characters, and the value read back is cut to kIniMaxValueLength.
    const QByteArray value(5000, 'x');
    QVERIFY(writeBytes(m_file, "[S]\nk=" + value + "\n"));
    QCOMPARE(ReadIniString(m_file, u"S"_qs, u"k"_qs), QString(kIniMaxValueLength, u'x'));
}

void TestIni::utf16Files_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Δ has no Windows-1252 byte, so this text can only round-trip through UTF-16.
    const QString text = u"[GENERAL]\r\nPATHFP=C:\\Vols\\Δ°\\\r\n"_qs;
    QStringEncoder le(QStringConverter::Utf16LE);
    QStringEncoder be(QStringConverter::Utf16BE);
    // The encoder writes no byte-order mark, so each row prepends its own mark in the matching
    // byte order.
    QTest::newRow("little-endian") << QByteArray("\xFF\xFE") + QByteArray(le(text));
    QTest::newRow("big-endian") << QByteArray("\xFE\xFF") + QByteArray(be(text));
}

void TestIni::utf16Files()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(writeBytes(m_file, bytes));
    QCOMPARE(ReadIniString(m_file, u"GENERAL"_qs, u"PATHFP"_qs), u"C:\\Vols\\Δ°\\"_qs);
    // Writing keeps the encoding and the byte-order mark.
    QVERIFY(WriteIniString(m_file, u"GENERAL"_qs, u"Extra"_qs, u"1"_qs).ok());
    QCOMPARE(readBytes(m_file).left(2), bytes.left(2));
    QCOMPARE(ReadIniString(m_file, u"GENERAL"_qs, u"PATHFP"_qs), u"C:\\Vols\\Δ°\\"_qs);
    QCOMPARE(ReadIniString(m_file, u"GENERAL"_qs, u"extra"_qs), u"1"_qs);
}

void TestIni::writeReplacesOnlyTheKeyLine()
{
    QVERIFY(WriteIniString(m_file, u"general"_qs, u"PATHFP"_qs, u"D:\\Routes\\"_qs).ok());
    QByteArray expected = kSettings;
    // Only the PATHFP line differs; the CRLF ends, the comment, the stray line and the blanks
    // around "Other" must stay byte for byte.
    expected.replace("PATHFP=C:\\Plans\\", "PATHFP=D:\\Routes\\");
    QCOMPARE(readBytes(m_file), expected);
    QCOMPARE(ReadIniString(m_file, u"GENERAL"_qs, u"PATHFP"_qs), u"D:\\Routes\\"_qs);
}

void TestIni::writeAddsKeyAtTheEndOfItsSection()
{
    QVERIFY(WriteIniString(m_file, u"GENERAL"_qs, u"Zoom"_qs, u"9"_qs).ok());
    QByteArray expected = kSettings;
    // The new key goes right after GENERAL's last key line, before the blank line that separates
    // it from Journal.
    expected.replace("Other = keep me \r\n", "Other = keep me \r\nZoom=9\r\n");
    QCOMPARE(readBytes(m_file), expected);

    // The last section, whose last line has no line break.
    QVERIFY(WriteIniString(m_file, u"Journal"_qs, u"Port"_qs, u"1"_qs).ok());
    // The unterminated last line gets a line break before the new key is added, and the new line
    // uses CRLF like the rest of the file.
    QVERIFY(readBytes(m_file).endsWith("Caf\xE9=cr\xE8me\r\nPort=1\r\n"));
}

void TestIni::writeAddsSectionAndCreatesFile()
{
    QVERIFY(WriteIniString(m_file, u"Tiles"_qs, u"Key"_qs, u"abc"_qs).ok());
    // A new section is appended at the end: the unterminated last line is closed, then a blank
    // separator line, the header and the key follow.
    QCOMPARE(readBytes(m_file), kSettings + "\r\n[Tiles]\r\nKey=abc\r\n");

    const QString fresh = m_dir.filePath(u"fresh.ini"_qs);
    // A file that does not exist is created; with no existing lines to copy from, it still gets
    // CRLF ends.
    QVERIFY(WriteIniString(fresh, u"GENERAL"_qs, u"PATHFP"_qs, u"/home/pilot/plans/"_qs).ok());
    QCOMPARE(readBytes(fresh), QByteArray("[GENERAL]\r\nPATHFP=/home/pilot/plans/\r\n"));
}

void TestIni::writeKeepsCharactersWindows1252CannotHold()
{
    const QString folder = u"C:\\Users\\Ελένη\\Plans\\"_qs;
    // The value holds Greek letters that Windows-1252 cannot encode, so the whole file is
    // rewritten as UTF-16 little-endian with its mark. Reading the other keys back shows that the
    // old content, é and è included, survived the change.
    QVERIFY(WriteIniString(m_file, u"GENERAL"_qs, u"PATHFP"_qs, folder).ok());
    QVERIFY(readBytes(m_file).startsWith("\xFF\xFE"));
    QCOMPARE(ReadIniString(m_file, u"GENERAL"_qs, u"PATHFP"_qs), folder);
    QCOMPARE(ReadIniString(m_file, u"Journal"_qs, u"Café"_qs), u"crème"_qs);
    QCOMPARE(ReadIniString(m_file, u"GENERAL"_qs, u"Other"_qs), u"keep me"_qs);
}

void TestIni::writeRefusesLineBreaks()
{
    // A folder name with a line break must not be able to add sections or keys.
    const auto result =
        WriteIniString(m_file, u"GENERAL"_qs, u"PATHFP"_qs, u"/tmp/x\n[Journal]\nServer=evil\n"_qs);
    // A refused write returns an error that names the file and leaves the file unchanged.
    QVERIFY(!result.ok());
    QVERIFY(QString::fromStdString(result.error()).contains(m_file));
    QCOMPARE(readBytes(m_file), kSettings);
    // A section name holding "]", a key holding "=" and a blank key are refused too, again without
    // touching the file.
    QVERIFY(!WriteIniString(m_file, u"GEN]ERAL"_qs, u"k"_qs, u"v"_qs).ok());
    QVERIFY(!WriteIniString(m_file, u"GENERAL"_qs, u"a=b"_qs, u"v"_qs).ok());
    QVERIFY(!WriteIniString(m_file, u"GENERAL"_qs, u" "_qs, u"v"_qs).ok());
    QCOMPARE(readBytes(m_file), kSettings);
}

void TestIni::failedWriteNamesTheFile()
{
    // These folders are never created, so the write cannot open the file, and the message must
    // name the full path.
    const QString inMissingFolder = m_dir.filePath(u"no/such/folder/param.ini"_qs);
    const auto result = WriteIniString(inMissingFolder, u"GENERAL"_qs, u"PATHFP"_qs, u"x"_qs);
    QVERIFY(!result.ok());
    QVERIFY2(QString::fromStdString(result.error()).contains(inMissingFolder),
             result.error().c_str());

    // A file too large to read is not replaced by a one-line file.
    QFile big(m_file);
    // The fixture is grown past kIniMaxFileSize; the write must fail before truncating anything,
    // which the unchanged size afterwards shows.
    QVERIFY(big.resize(kIniMaxFileSize + 1));
    QVERIFY(!WriteIniString(m_file, u"GENERAL"_qs, u"PATHFP"_qs, u"x"_qs).ok());
    QCOMPARE(QFileInfo(m_file).size(), kIniMaxFileSize + 1);
}

// QTEST_APPLESS_MAIN runs the tests without any application object, which is enough because
// nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestIni)
#include "tst_ini.moc"
