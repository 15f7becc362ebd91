// The journal's values taken from the user-aircraft data block: every field the journal reads
// comes from its own datum, the texts decoded from their fixed-width Windows-1252 fields, and a
// sample block still writes the expected journal byte for byte.

#include "skelvane/app/JournalData.h"

#include "ManualClock.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>

using namespace skelvane;
using simconnect::SIMDATA_STRUCT;

using FieldCheck = std::function<bool(const journal::JournalFields&)>;
Q_DECLARE_METATYPE(FieldCheck)

namespace {

// Builds one block in which each datum holds a value that no other datum holds, so a field read
// from the wrong datum shows up as a mismatch. All three tests use it.
SIMDATA_STRUCT sampleBlock()
{
    // Value-initialised, so unset numbers are zero and the unused tail of each text field is zero
    // bytes.
    SIMDATA_STRUCT d{};
    SIMDATA_STRUCT::setText(d.TITLE, "Airbus A320 Neo Air France");
    d.INDICATED_ALTITUDE = 3500.25;
    d.PLANE_LATITUDE = 45.72556;
    d.PLANE_LONGITUDE = 5.08111;
    d.PLANE_HEADING_DEGREES_GYRO = 359.5;
    d.MAGVAR = 2.0;
    SIMDATA_STRUCT::setText(d.ATC_ID, "F-HBNA");
    SIMDATA_STRUCT::setText(d.ATC_FLIGHT_NUMBER, "AF1234");
    SIMDATA_STRUCT::setText(d.AI_TRAFFIC_FROMAIRPORT, "LFLL");
    SIMDATA_STRUCT::setText(d.AI_TRAFFIC_TOAIRPORT, "LFPG");
    SIMDATA_STRUCT::setText(d.ATC_AIRLINE, "Air France");
    SIMDATA_STRUCT::setText(d.ATC_MODEL, "A320");
    d.GROUND_VELOCITY = 245;
    d.NUMBER_OF_ENGINES = 2;
    // These two texts keep their raw TT: keys, and the data rows expect the journal to hold them
    // uncleaned.
    SIMDATA_STRUCT::setText(d.ATC_TYPE, "TT:ATCCOM.ATC_NAME AIRBUS.0.text");
    SIMDATA_STRUCT::setText(d.ATC_MODEL_FULL, "TT:ATCCOM.AC_MODEL_A20N.0.text");
    d.ENGINE_TYPE = 1;
    d.FUEL_TOTAL_CAPACITY = 100.0;
    // The quantity differs from the capacity, so swapped fuel fields fail the rows below.
    d.FUEL_TOTAL_QUANTITY = 37.99;
    return d;
}

// Returns an empty array when the file cannot be opened. An unreadable expected file is caught by
// the isEmpty check, and an unreadable written file fails the comparison.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestJournalData : public QObject
{
    Q_OBJECT

private slots:
    // Golden-file test: a manual clock, a fixed time zone, a fixed environment and fixed version
    // strings keep the written bytes independent of the machine and the moment the test runs.
    void sampleBlockWritesTheExpectedJournal()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // 31 January 2024, 14:25:07.123 UTC, written an hour east of UTC.
        testing::ManualClock clock(core::TimePoint{std::chrono::milliseconds(1706711107123LL)});
        const journal::JournalEnvironment env{QStringLiteral("PILOTE-PC"), QStringLiteral("marie"),
                                              QStringLiteral("Console"), QStringLiteral("8"),
                                              QStringLiteral("Windows_NT")};
        // QTimeZone(3600) is a fixed offset one hour east of UTC, whatever zone the host is set
        // to.
        const journal::JournalWriter writer(dir.path(), env, journal::FieldPasswords{}, clock,
                                            QTimeZone(3600));
        const journal::JournalVersions versions{QStringLiteral("Skelvane 0.1.0.0"),
                                                QStringLiteral("KittyHawk 11.0.282174.999"),
                                                QStringLiteral("SimConnect 11.0.62651.3")};
        const auto path = writer.WriteJournalFile(app::journalFields(sampleBlock()), versions);
        // error() is only called when the result is not ok, so the message is built only on
        // failure.
        QVERIFY2(path.ok(), path.ok() ? "" : path.error().c_str());
        const QByteArray expected =
            readAll(QStringLiteral(SKELVANE_TEST_DATA_DIR "/journal/journal_expected.xml"));
        // Without this guard, a missing expected file would weaken the comparison to a check
        // against nothing.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(readAll(path.value()), expected);
    }

    // Each datum set to a value no other field holds, then found in its own field.
    void eachFieldFromItsDatum_data()
    {
        using F = journal::JournalFields;
        QTest::addColumn<FieldCheck>("check");
        // Wraps a pointer to a QString member and an expected UTF-8 literal into a check. Both are
        // captured by value, so the check can be stored in the data table and run later.
        const auto text = [](QString F::*member, const char* expected) {
            return FieldCheck([member, expected](const F& f) {
                return f.*member == QString::fromUtf8(expected);
            });
        };
        // Exact == comparisons: the test expects each number to reach the journal unchanged, with
        // no conversion or rounding in between.
        QTest::newRow("altitude") << FieldCheck(
            [](const F& f) { return f.indicatedAltitude == 3500.25; });
        QTest::newRow("latitude") << FieldCheck(
            [](const F& f) { return f.planeLatitude == 45.72556; });
        QTest::newRow("longitude")
            << FieldCheck([](const F& f) { return f.planeLongitude == 5.08111; });
        QTest::newRow("ground velocity")
            << FieldCheck([](const F& f) { return f.groundVelocity == 245; });
        QTest::newRow("gyro heading")
            << FieldCheck([](const F& f) { return f.planeHeadingDegreesGyro == 359.5; });
        QTest::newRow("magnetic variation")
            << FieldCheck([](const F& f) { return f.magvar == 2.0; });
        QTest::newRow("engines") << FieldCheck([](const F& f) { return f.numberOfEngines == 2; });
        QTest::newRow("engine type") << FieldCheck([](const F& f) { return f.engineType == 1; });
        QTest::newRow("fuel quantity")
            << FieldCheck([](const F& f) { return f.fuelTotalQuantity == 37.99; });
        QTest::newRow("fuel capacity")
            << FieldCheck([](const F& f) { return f.fuelTotalCapacity == 100.0; });
        QTest::newRow("title") << text(&F::title, "Airbus A320 Neo Air France");
        QTest::newRow("ATC id") << text(&F::atcId, "F-HBNA");
        QTest::newRow("flight number") << text(&F::atcFlightNumber, "AF1234");
        QTest::newRow("airline") << text(&F::atcAirline, "Air France");
        QTest::newRow("departure") << text(&F::aiTrafficFromAirport, "LFLL");
        QTest::newRow("arrival") << text(&F::aiTrafficToAirport, "LFPG");
        QTest::newRow("type, uncleaned") << text(&F::atcType, "TT:ATCCOM.ATC_NAME AIRBUS.0.text");
        // ATC_MODEL ("A320") is not the journal's model: ATC_MODEL_FULL is.
        QTest::newRow("full model, uncleaned")
            << text(&F::atcModelFull, "TT:ATCCOM.AC_MODEL_A20N.0.text");
    }

    // Runs once for each row of eachFieldFromItsDatum_data, each time on a freshly built sample
    // block.
    void eachFieldFromItsDatum()
    {
        QFETCH(FieldCheck, check);
        QVERIFY(check(app::journalFields(sampleBlock())));
    }

    void textsAreDecodedFromTheirFields()
    {
        // Only the title and the airline change. The memset below fills TITLE with no terminating
        // NUL, so decoding must stop at the field's width rather than run past it.
        SIMDATA_STRUCT d = sampleBlock();
        // A title that fills its field has no NUL: all 256 characters are kept.
        std::memset(d.TITLE, 'T', sizeof d.TITLE);
        // Windows-1252 bytes come out as Unicode.
        std::strcpy(d.ATC_AIRLINE, "Air Cara\xEF"
                                   "bes \x80");
        const auto f = app::journalFields(d);
        // A 256-character result shows the length comes from the field's size, not from a NUL.
        QCOMPARE(f.title, QString(256, QLatin1Char('T')));
        // In Windows-1252, byte 0xEF is ï (U+00EF, UTF-8 C3 AF) and 0x80 is the euro sign (U+20AC,
        // UTF-8 E2 82 AC). Latin-1 would turn 0x80 into a control character, so the euro sign
        // proves the Windows-1252 decoding.
        QCOMPARE(f.atcAirline, QString::fromUtf8("Air Cara\xC3\xAF"
                                                 "bes \xE2\x82\xAC"));
    }
};

// Runs the slots under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestJournalData)
#include "tst_journal_data.moc"
