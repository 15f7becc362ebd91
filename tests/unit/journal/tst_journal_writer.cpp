// The journal file: where the writer puts it, under which name and with which bytes, and that a
// failure leaves nothing behind.

#include "skelvane/journal/JournalWriter.h"
#include "skelvane/journalformat/IdentityCipher.h"

#include "ManualClock.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace skelvane;
using namespace skelvane::journal;

namespace {

// 31 January 2024, 14:25:07.123 UTC.
const core::TimePoint kWhen = core::TimePoint{std::chrono::milliseconds(1706711107123LL)};

JournalFields sampleFields()
{
    JournalFields f;
    f.title = QStringLiteral("Airbus A320 Neo Air France");
    f.indicatedAltitude = 3500.25;
    f.planeLatitude = 45.72556;
    f.planeLongitude = 5.08111;
    f.planeHeadingDegreesGyro = 359.5;
    f.magvar = 2.0;
    f.atcId = QStringLiteral("F-HBNA");
    f.atcFlightNumber = QStringLiteral("AF1234");
    f.aiTrafficFromAirport = QStringLiteral("LFLL");
    f.aiTrafficToAirport = QStringLiteral("LFPG");
    f.atcAirline = QStringLiteral("Air France");
    f.groundVelocity = 245;
    f.numberOfEngines = 2;
    f.atcType = QStringLiteral("TT:ATCCOM.ATC_NAME AIRBUS.0.text");
    f.atcModelFull = QStringLiteral("TT:ATCCOM.AC_MODEL_A20N.0.text");
    f.engineType = 1;
    f.fuelTotalCapacity = 100.0;
    f.fuelTotalQuantity = 37.99;
    return f;
}

JournalEnvironment sampleEnvironment()
{
    return {QStringLiteral("PILOTE-PC"), QStringLiteral("marie"), QStringLiteral("Console"),
            QStringLiteral("8"), QStringLiteral("Windows_NT")};
}

JournalVersions sampleVersions()
{
    return {QStringLiteral("Skelvane 0.1.0.0"), QStringLiteral("KittyHawk 11.0.282174.999"),
            QStringLiteral("SimConnect 11.0.62651.3")};
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestJournalWriter : public QObject
{
    Q_OBJECT

private slots:
    void writesTheExpectedFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        testing::ManualClock clock(kWhen);
        // An hour east of UTC, so that the name and the date show local time.
        const JournalWriter writer(dir.path(), sampleEnvironment(), FieldPasswords{}, clock,
                                   QTimeZone(3600));
        const auto path = writer.WriteJournalFile(sampleFields(), sampleVersions());
        QVERIFY2(path.ok(), path.ok() ? "" : path.error().c_str());
        QCOMPARE(path.value(),
                 dir.filePath(QStringLiteral("log/20240131_152507_123_PILOTE-PC.xml")));

        const QByteArray expected =
            readAll(QStringLiteral(SKELVANE_TEST_DATA_DIR "/journal/journal_expected.xml"));
        QVERIFY(!expected.isEmpty());
        QCOMPARE(readAll(path.value()), expected);
    }

    void fileLandsInTheLogFolder_data()
    {
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "MYPC"
                               << "20240131_142507_123_MYPC.xml";
        QTest::newRow("no way out of the folder") << "../../etc/x"
                                                  << "20240131_142507_123_.._.._etc_x.xml";
        QTest::newRow("Windows separators and drive") << "C:\\Win\\pc"
                                                      << "20240131_142507_123_C__Win_pc.xml";
        QTest::newRow("unset") << ""
                               << "20240131_142507_123_.xml";
    }

    void fileLandsInTheLogFolder()
    {
        QFETCH(QString, computer);
        QFETCH(QString, name);
        QTemporaryDir dir;
        testing::ManualClock clock(kWhen);
        JournalEnvironment env = sampleEnvironment();
        env.computerName = computer;
        const JournalWriter writer(dir.path(), env, FieldPasswords{}, clock, QTimeZone::utc());
        const auto path = writer.WriteJournalFile(sampleFields(), sampleVersions());
        QVERIFY(path.ok());
        QCOMPARE(QFileInfo(path.value()).absolutePath(), QDir(writer.logFolder()).absolutePath());
        QCOMPARE(QFileInfo(path.value()).fileName(), name);
        QVERIFY(QFile::exists(path.value()));
        // The name in the file is the one the writer was given, encrypted.
        QVERIFY(readAll(path.value())
                    .contains("MACHINE=\"" +
                              journalformat::EncryptString(computer, FieldPasswords{}.machine)
                                  .value()
                                  .toLatin1() +
                              '"'));
    }

    void failuresLeaveNoFile()
    {
        QTemporaryDir dir;
        testing::ManualClock clock(kWhen);
        // The program folder is a file: the log folder cannot be made.
        const QString notADir = dir.filePath(QStringLiteral("plain-file"));
        QFile f(notADir);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const JournalWriter blocked(notADir, sampleEnvironment(), FieldPasswords{}, clock);
        const auto r1 = blocked.WriteJournalFile(sampleFields(), sampleVersions());
        QVERIFY(!r1.ok());
        QVERIFY(QString::fromStdString(r1.error()).contains(QStringLiteral("journal folder")));

        // An empty password cannot encrypt: no file is written.
        FieldPasswords pw;
        pw.user.clear();
        const JournalWriter noPassword(dir.path(), sampleEnvironment(), pw, clock);
        QVERIFY(!noPassword.WriteJournalFile(sampleFields(), sampleVersions()).ok());
        QVERIFY(QDir(noPassword.logFolder()).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestJournalWriter)
#include "tst_journal_writer.moc"
