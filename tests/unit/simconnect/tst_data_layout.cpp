// Reading the aircraft block when the simulator refused some of its data: the records are
// made by the emulator from a definition without those data, exactly as it answers a client
// whose additions it refused, and each field read must be the one the emulator wrote.
#include "EmulatorRecords.h"
#include "Scenario.h"
#include "World.h"

#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/DataLayout.h"
#include "skelvane/simconnect/RecordCodec.h"
#include "skelvane/simconnect/Wire.h"

#include <QtTest>

#include <cstring>
#include <set>

using namespace skelvane;
using namespace skelvane::simconnect;
using namespace skelvane::sim;

namespace {

using testing::Indexes;

std::vector<DefinedDatum> definitionWithout(const Indexes& refused)
{
    return testing::emulatorDefinition(kSimDataDefinition, refused);
}

Bytes userRecord(const World& world, const std::vector<DefinedDatum>& definition, double t)
{
    return testing::userRecord(world, definition, t, kUserRequestId, kDefinitionId);
}

QByteArray fieldBytes(const SIMDATA_STRUCT& block, std::size_t index)
{
    const DatumSpec& spec = kSimDataDefinition[index];
    return QByteArray(reinterpret_cast<const char*>(&block) + spec.offset,
                      qsizetype(dataTypeSize(spec.type)));
}

std::size_t indexOf(const char* name, SIMCONNECT_DATATYPE type)
{
    for (std::size_t i = 0; i < kSimDataDefinition.size(); ++i) {
        if (std::strcmp(kSimDataDefinition[i].name, name) == 0 &&
            kSimDataDefinition[i].type == type) {
            return i;
        }
    }
    qFatal("no datum %s", name);
}

} // namespace

Q_DECLARE_METATYPE(Indexes)

class TestDataLayout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void readsAroundRefusedData_data();
    void readsAroundRefusedData();
    void recordsOfAnotherLayoutAreNotRead();

private:
    std::unique_ptr<World> m_world;
};

void TestDataLayout::initTestCase()
{
    auto scenario =
        loadScenario(QStringLiteral(SKELVANE_SOURCE_DIR "/tools/sim/scenarios/lyon.json"));
    QVERIFY2(scenario.ok(), scenario.ok() ? "" : scenario.error().c_str());
    m_world = std::make_unique<World>(std::move(scenario).value());
}

void TestDataLayout::readsAroundRefusedData_data()
{
    QTest::addColumn<Indexes>("refused");
    const std::size_t kohlsman = indexOf("KOHLSMAN SETTING MB:1", SIMCONNECT_DATATYPE_FLOAT64);
    const std::size_t airline = indexOf("ATC AIRLINE", SIMCONNECT_DATATYPE_STRING32);
    const std::size_t model32 = indexOf("ATC MODEL", SIMCONNECT_DATATYPE_STRING32);
    const std::size_t model256 = indexOf("ATC MODEL", SIMCONNECT_DATATYPE_STRING256);
    QTest::newRow("none") << Indexes{};
    QTest::newRow("the altimeter setting") << Indexes{kohlsman};
    QTest::newRow("the altimeter setting and the airline") << Indexes{kohlsman, airline};
    QTest::newRow("the first datum") << Indexes{0};
    QTest::newRow("the last datum") << Indexes{kSimDataDefinition.size() - 1};
    QTest::newRow("both additions of one name") << Indexes{model32, model256};
    QTest::newRow("every other datum") << [] {
        Indexes odd;
        for (std::size_t i = 1; i < kSimDataDefinition.size(); i += 2) {
            odd.insert(i);
        }
        return odd;
    }();
}

void TestDataLayout::readsAroundRefusedData()
{
    QFETCH(Indexes, refused);
    const double t = 420.0; // in flight, every field of the user aircraft filled in
    const Bytes full = userRecord(*m_world, definitionWithout({}), t);
    const Bytes shorter = userRecord(*m_world, definitionWithout(refused), t);

    std::size_t refusedBytes = 0;
    DataLayout layout;
    for (std::size_t i : refused) {
        QVERIFY(layout.drop(i));
        refusedBytes += dataTypeSize(kSimDataDefinition[i].type);
    }
    QVERIFY(!layout.drop(kSimDataDefinition.size()));
    QCOMPARE(layout.blockSize(), SIMDATA_STRUCT::kSize - refusedBytes);
    QCOMPARE(layout.datumCount(), kSimDataDefinition.size() - refused.size());
    QCOMPARE(shorter.size(), kRecvSimObjectDataHeadSize + layout.blockSize());

    // The complete record, read in place, is what the emulator says of each field.
    const auto whole = SIMDATA_STRUCT::fromRecord(full.data(), full.size());
    QVERIFY(whole);
    const auto read = layout.read(shorter.data(), shorter.size());
    QVERIFY(read);
    for (std::size_t i = 0; i < kSimDataDefinition.size(); ++i) {
        const QByteArray expected = refused.count(i) ? QByteArray(fieldBytes(*read, i).size(), '\0')
                                                     : fieldBytes(*whole, i);
        QVERIFY2(fieldBytes(*read, i) == expected, kSimDataDefinition[i].name);
    }
    // And in plain values: position, title and wind unless refused.
    if (!refused.count(3)) {
        QCOMPARE(read->planeLatitude(), m_world->userAt(t).lat);
    }
    if (!refused.count(0)) {
        QCOMPARE(read->title(), m_world->scenario().user.identity.title);
    }
    if (!refused.count(kSimDataDefinition.size() - 1)) {
        QCOMPARE(read->ambientWindVelocity(), m_world->scenario().user.windSpeedKts);
    }
}

void TestDataLayout::recordsOfAnotherLayoutAreNotRead()
{
    const double t = 60.0;
    const Bytes full = userRecord(*m_world, definitionWithout({}), t);
    const Bytes shorter = userRecord(*m_world, definitionWithout({1}), t);
    DataLayout complete;
    DataLayout withoutOne;
    QVERIFY(withoutOne.drop(1));
    QVERIFY(!withoutOne.drop(1));

    // A shorter record is too short for the complete layout; a complete one counts more data
    // than the layout without one: neither is misread.
    QVERIFY(!complete.read(shorter.data(), shorter.size()));
    QVERIFY(!withoutOne.read(full.data(), full.size()));
    QVERIFY(complete.read(full.data(), full.size()));
    QVERIFY(withoutOne.read(shorter.data(), shorter.size()));

    // A record cut short of its block, even with the right count, is not read.
    QVERIFY(!withoutOne.read(shorter.data(), shorter.size() - 1));
    // A count the simulator left at 0 is not held against the record.
    Bytes uncounted = shorter;
    writeU32(uncounted.data() + kRecvSimObjectDataDefineCountOffset, 0);
    QVERIFY(withoutOne.read(uncounted.data(), uncounted.size()));
    QVERIFY(!complete.read(nullptr, 0));
}

QTEST_GUILESS_MAIN(TestDataLayout)
#include "tst_data_layout.moc"
