// The data block read from a data record: field offsets, texts that fill their field, and
// records too short to hold the block.
#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/SimData.h"

#include <QtTest>

#include <cstring>
#include <vector>

using namespace skelvane::simconnect;

namespace {

// Copies the raw bytes of value, in host byte order, to the given offset; there is no bounds
// check, so the caller must size the vector.
template <typename T> void putAt(std::vector<unsigned char>& bytes, std::size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Copies exactly n bytes with no terminator; a shorter text ends at the record's zero fill.
void putText(std::vector<unsigned char>& bytes, std::size_t offset, const char* text, std::size_t n)
{
    std::memcpy(bytes.data() + offset, text, n);
}

} // namespace

class TestSimData : public QObject
{
    Q_OBJECT
private slots:
    void readsEveryFieldAtItsOffset();
    void fullWidthTextsStopAtTheFieldEnd();
    void shortRecordsGiveNoBlock_data();
    void shortRecordsGiveNoBlock();
    void setTextKeepsANul();
};

void TestSimData::readsEveryFieldAtItsOffset()
{
    // A record built byte by byte at the documented offsets (block at byte 40).
    std::vector<unsigned char> record(40 + 1156, 0);
    // The block starts after the 40-byte record head, and every offset below is relative to it.
    const std::size_t b = 40;
    putText(record, b + 0, "Airbus A320 Neo", 15);
    putAt(record, b + 256, 1013.25);
    putAt(record, b + 264, 12500.75);
    putAt(record, b + 272, 45.7256);
    putAt(record, b + 280, 5.0811);
    putAt(record, b + 288, 355.5);
    putText(record, b + 296, "F-HBNA", 6);
    putText(record, b + 328, "1234", 4);
    putText(record, b + 336, "LFLL", 4);
    putText(record, b + 344, "LFPG", 4);
    putAt(record, b + 352, std::int32_t{1});
    putAt(record, b + 372, std::int32_t{1});
    putText(record, b + 376, "Air France", 10);
    putText(record, b + 408, "LFLL", 4);
    putText(record, b + 440, "Airplane", 8);
    putText(record, b + 472, "STATE_TAKEOFF", 13);
    putAt(record, b + 504, 2.5);
    putText(record, b + 512, "A20N", 4);
    putAt(record, b + 544, std::int32_t{142});
    putAt(record, b + 548, std::int32_t{36000});
    putAt(record, b + 552, std::int32_t{3600});
    putText(record, b + 556, "Lyon Saint-Exupery", 18);
    putAt(record, b + 588, std::int32_t{2});
    putText(record, b + 592, "Airbus", 6);
    putText(record, b + 848, "TT:ATCCOM.AC_MODEL_A20N.0.text", 30);
    putAt(record, b + 1104, std::int32_t{1});
    putAt(record, b + 1108, 6300.5);
    putAt(record, b + 1116, 4200.25);
    putText(record, b + 1124, "ROMAM", 5);
    putText(record, b + 1132, "LTP", 3);
    putAt(record, b + 1140, 270.0);
    putAt(record, b + 1148, 14.5);

    const auto block = SIMDATA_STRUCT::fromRecord(record.data(), record.size());
    QVERIFY(block.has_value());
    QCOMPARE(block->title(), std::string("Airbus A320 Neo"));
    QCOMPARE(block->kohlsmanSettingMb(), 1013.25);
    QCOMPARE(block->indicatedAltitude(), 12500.75);
    QCOMPARE(block->planeLatitude(), 45.7256);
    QCOMPARE(block->planeLongitude(), 5.0811);
    QCOMPARE(block->planeHeadingDegreesGyro(), 355.5);
    QCOMPARE(block->atcId(), std::string("F-HBNA"));
    QCOMPARE(block->atcFlightNumber(), std::string("1234"));
    QCOMPARE(block->aiTrafficFromAirport(), std::string("LFLL"));
    QCOMPARE(block->aiTrafficToAirport(), std::string("LFPG"));
    QCOMPARE(block->atcOnParkingSpot(), 1);
    // atcClearedTaxi reads 0 because its bytes were never written; only the int32 values at 352
    // and 372 are set to 1.
    QCOMPARE(block->atcClearedTaxi(), 0);
    QCOMPARE(block->atcHeavy(), 1);
    QCOMPARE(block->atcAirline(), std::string("Air France"));
    QCOMPARE(block->gpsWpPrevId(), std::string("LFLL"));
    QCOMPARE(block->category(), std::string("Airplane"));
    QCOMPARE(block->aiTrafficState(), std::string("STATE_TAKEOFF"));
    QCOMPARE(block->magvar(), 2.5);
    QCOMPARE(block->atcModel(), std::string("A20N"));
    QCOMPARE(block->groundVelocity(), 142);
    QCOMPARE(block->gpsEta(), 36000);
    QCOMPARE(block->gpsEte(), 3600);
    QCOMPARE(block->atcRunwayAirportName(), std::string("Lyon Saint-Exupery"));
    QCOMPARE(block->numberOfEngines(), 2);
    QCOMPARE(block->atcType(), std::string("Airbus"));
    QCOMPARE(block->atcModelFull(), std::string("TT:ATCCOM.AC_MODEL_A20N.0.text"));
    QCOMPARE(block->engineType(), 1);
    QCOMPARE(block->fuelTotalCapacity(), 6300.5);
    QCOMPARE(block->fuelTotalQuantity(), 4200.25);
    QCOMPARE(block->gpsWpPrevIdShort(), std::string("ROMAM"));
    QCOMPARE(block->gpsWpNextId(), std::string("LTP"));
    QCOMPARE(block->ambientWindDirection(), 270.0);
    QCOMPARE(block->ambientWindVelocity(), 14.5);
}

// The texts at 328 and 336 are adjacent 8-byte fields. Filling each with 8 characters leaves no
// NUL, so a reader that looked for one would run into the next field.
void TestSimData::fullWidthTextsStopAtTheFieldEnd()
{
    // Eight characters in an 8-byte field, directly followed by the next field's text.
    std::vector<unsigned char> record(40 + 1156, 0);
    putText(record, 40 + 328, "AFR12345", 8);
    putText(record, 40 + 336, "LFLLXXXX", 8);
    putText(record, 40 + 1132, "ABCDEFGH", 8);
    // A Windows-1252 byte decodes to UTF-8.
    putText(record, 40 + 376,
            "Cors\xE9"
            "Air",
            8);
    const auto block = SIMDATA_STRUCT::fromRecord(record.data(), record.size());
    QVERIFY(block.has_value());
    QCOMPARE(block->atcFlightNumber(), std::string("AFR12345"));
    QCOMPARE(block->aiTrafficFromAirport(), std::string("LFLLXXXX"));
    QCOMPARE(block->gpsWpNextId(), std::string("ABCDEFGH"));
    QCOMPARE(block->atcAirline(), std::string("Cors\u00e9Air"));
}

void TestSimData::shortRecordsGiveNoBlock_data()
{
    // 40 + 1156 = 1196 bytes is the smallest record that holds the block. One byte less is
    // refused, and bytes past the block are tolerated.
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("hasBlock");
    QTest::newRow("head only") << 40 << false;
    QTest::newRow("one byte short") << 40 + 1155 << false;
    QTest::newRow("exact") << 40 + 1156 << true;
    QTest::newRow("trailing bytes") << 40 + 1156 + 4 << true;
}

void TestSimData::shortRecordsGiveNoBlock()
{
    QFETCH(int, size);
    QFETCH(bool, hasBlock);
    std::vector<unsigned char> record(static_cast<std::size_t>(size), 0);
    // 1148 + 8 = 1156, so this writes the block's last field, and the "exact" row proves the read
    // reaches the final byte.
    if (record.size() >= 40 + 1156)
        putAt(record, 40 + 1148, 7.0);
    const auto block = SIMDATA_STRUCT::fromRecord(record.data(), record.size());
    QCOMPARE(block.has_value(), hasBlock);
    if (hasBlock)
        QCOMPARE(block->ambientWindVelocity(), 7.0);
}

void TestSimData::setTextKeepsANul()
{
    SIMDATA_STRUCT block{};
    // Nine characters into an 8-byte field keep only 7, so the last byte stays a NUL.
    SIMDATA_STRUCT::setText(block.ATC_FLIGHT_NUMBER, "123456789");
    QCOMPARE(block.atcFlightNumber(), std::string("1234567"));
    QCOMPARE(block.ATC_FLIGHT_NUMBER[7], '\0');
}

// QTEST_APPLESS_MAIN runs the slots without creating any application object.
QTEST_APPLESS_MAIN(TestSimData)
#include "tst_simdata.moc"
