// Reading the landing block, whole and with data the simulator refused: the records are made
// by the emulator from a definition without those data, as it answers a client whose additions
// it refused, and each value read must be the one the emulator's landing had at that instant.
#include "EmulatorRecords.h"
#include "LandingFlight.h"
#include "Scenario.h"
#include "World.h"

#include "skelvane/simconnect/LandingData.h"
#include "skelvane/simconnect/RecordCodec.h"
#include "skelvane/simconnect/Wire.h"

#include <QtTest>

#include <set>

using namespace skelvane;
using namespace skelvane::simconnect;
using namespace skelvane::sim;

namespace {

using testing::Indexes;

std::vector<DefinedDatum> definitionWithout(const Indexes& refused)
{
    return testing::emulatorDefinition(kLandingDefinition, refused);
}

Bytes landingRecord(const World& world, const std::vector<DefinedDatum>& definition, double t)
{
    return testing::userRecord(world, definition, t, kLandingRequestId, kLandingDefinitionId);
}

std::size_t indexOf(LandingDatum datum)
{
    return static_cast<std::size_t>(datum);
}

} // namespace

Q_DECLARE_METATYPE(Indexes)

class TestLandingData : public QObject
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

void TestLandingData::initTestCase()
{
    auto scenario =
        loadScenario(QStringLiteral(SKELVANE_SOURCE_DIR "/tools/sim/scenarios/lfll-landing.json"));
    QVERIFY2(scenario.ok(), scenario.ok() ? "" : scenario.error().c_str());
    QVERIFY(scenario.value().user.landing);
    // A runway of our own: the decoding does not depend on where it lies.
    const RunwayEnd runway{45.0, 5.0, 350.0, 800.0};
    auto flight = LandingFlight::make(*scenario.value().user.landing, runway,
                                      scenario.value().user.windDirection,
                                      scenario.value().user.windSpeedKts);
    QVERIFY2(flight.ok(), flight.ok() ? "" : flight.error().c_str());
    m_world = std::make_unique<World>(std::move(scenario).value(), std::move(flight).value());
}

void TestLandingData::readsAroundRefusedData_data()
{
    QTest::addColumn<Indexes>("refused");
    QTest::addColumn<double>("t");
    const double contact = m_world->landing()->firstContactT();
    // In the flare (every value distinct and non-zero but the latched one), and on the ground
    // just after the contact (the latched value and the strut's G there).
    QTest::newRow("none, in the flare") << Indexes{} << contact - 0.7;
    QTest::newRow("none, after the contact") << Indexes{} << contact + 0.2;
    QTest::newRow("the touchdown velocity")
        << Indexes{indexOf(LandingDatum::TouchdownNormalVelocity)} << contact + 0.2;
    QTest::newRow("the time (first) and the longitude (last)")
        << Indexes{indexOf(LandingDatum::AbsoluteTime), indexOf(LandingDatum::Longitude)}
        << contact - 0.7;
    QTest::newRow("the ground track and the on-ground flag")
        << Indexes{indexOf(LandingDatum::GroundTrack), indexOf(LandingDatum::SimOnGround)}
        << contact + 0.2;
}

void TestLandingData::readsAroundRefusedData()
{
    QFETCH(Indexes, refused);
    QFETCH(double, t);
    const Bytes record = landingRecord(*m_world, definitionWithout(refused), t);
    LandingLayout layout;
    for (std::size_t i : refused) {
        QVERIFY(layout.drop(i));
    }
    QCOMPARE(record.size(), kRecvSimObjectDataHeadSize + layout.blockSize());
    const auto sample = decodeLandingSample(layout, record.data(), record.size());
    QVERIFY(sample);

    // What the emulator's landing says at t, field by field; a refused one reads 0 and says so.
    const AircraftState state = m_world->userAt(t);
    const double absoluteTime = 63902822400.0 + m_world->scenario().user.startTimeOfDay + t;
    const struct
    {
        LandingDatum datum;
        double read;
        double expected;
    } fields[] = {
        {LandingDatum::AbsoluteTime, sample->simTimeS, absoluteTime},
        {LandingDatum::SimOnGround, sample->onGround ? 1.0 : 0.0, state.onGround ? 1.0 : 0.0},
        {LandingDatum::AltAboveGround, sample->heightAboveGroundFt, state.heightAboveGroundFt},
        {LandingDatum::VerticalSpeed, sample->verticalSpeedFpm, state.verticalSpeedFpm},
        {LandingDatum::GForce, sample->gForce, state.gForce},
        {LandingDatum::GroundVelocity, sample->groundSpeedKts, state.groundSpeedKts},
        {LandingDatum::HeadingTrue, sample->headingTrueDeg, state.headingTrue},
        {LandingDatum::GroundTrack, sample->groundTrackTrueDeg, state.trackTrue},
        {LandingDatum::AirspeedIndicated, sample->indicatedAirspeedKts, state.indicatedAirspeedKts},
        {LandingDatum::TouchdownNormalVelocity, sample->touchdownNormalVelocityFpm,
         state.touchdownNormalVelocityFpm},
        {LandingDatum::Latitude, sample->latitudeDeg, state.lat},
        {LandingDatum::Longitude, sample->longitudeDeg, state.lon},
    };
    QCOMPARE(std::size(fields), kLandingDefinition.size());
    for (const auto& f : fields) {
        const std::size_t i = indexOf(f.datum);
        const bool isRefused = refused.count(i) != 0;
        QVERIFY2(sample->has(f.datum) == !isRefused, kLandingDefinition[i].name);
        QVERIFY2(f.read == (isRefused ? 0.0 : f.expected), kLandingDefinition[i].name);
    }
    // The instants chosen do show what the block is for.
    QVERIFY(state.onGround == (t > m_world->landing()->firstContactT()));
    if (!state.onGround) {
        QVERIFY(state.verticalSpeedFpm < 0 && state.gForce > 1.0);
        QVERIFY(state.headingTrue != state.trackTrue); // crabbed into the wind
    } else {
        QVERIFY(state.touchdownNormalVelocityFpm < 0 && state.gForce > 1.2);
    }
}

void TestLandingData::recordsOfAnotherLayoutAreNotRead()
{
    const double t = m_world->landing()->firstContactT() - 2.0;
    const Bytes full = landingRecord(*m_world, definitionWithout({}), t);
    const Bytes shorter = landingRecord(*m_world, definitionWithout({3}), t);
    LandingLayout complete;
    LandingLayout withoutOne;
    QVERIFY(withoutOne.drop(3));
    QVERIFY(!withoutOne.drop(3));
    QVERIFY(!withoutOne.drop(kLandingDefinition.size()));

    QVERIFY(!decodeLandingSample(complete, shorter.data(), shorter.size()));
    QVERIFY(!decodeLandingSample(withoutOne, full.data(), full.size()));
    QVERIFY(!decodeLandingSample(withoutOne, shorter.data(), shorter.size() - 1));
    QVERIFY(!decodeLandingSample(complete, nullptr, 0));
    const auto read = decodeLandingSample(withoutOne, shorter.data(), shorter.size());
    QVERIFY(read);
    QCOMPARE(read->refused, 1u << 3);
}

QTEST_GUILESS_MAIN(TestLandingData)
#include "tst_landing_data.moc"
