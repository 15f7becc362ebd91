// The wire codec: client packets byte for byte, record checks on malformed input, framing of a
// stream cut anywhere, and the SimConnect.cfg reader.
#include "skelvane/simconnect/ClientPackets.h"
#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/RecordCodec.h"
#include "skelvane/simconnect/SimConnectCfg.h"

#include <QtTest>

#include <cstring>
#include <string>
#include <vector>

using namespace skelvane::simconnect;

// Registering Bytes and the protocol enum lets them travel in QTest data columns through addColumn
// and QFETCH.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(NetEndpoint::Protocol)

namespace {

// Turns text such as "0C 00 F0" into bytes, two hex digits at a time, skipping spaces. A lone last
// digit is dropped because a pair needs i + 1 within the text.
Bytes hex(const char* text)
{
    Bytes out;
    const std::string s(text);
    for (std::size_t i = 0; i + 1 < s.size();) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Copies n bytes from offset at; the caller keeps at + n within b.
Bytes slice(const Bytes& b, std::size_t at, std::size_t n)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Builds a protocol 5 data record of the given kind, carrying dataSize bytes of 0x41 for objectId.
// Only the kind, block size and object id vary between callers.
Bytes dataRecord(std::uint32_t kind, std::size_t dataSize, std::uint32_t objectId = 1)
{
    Bytes out;
    const Bytes data(dataSize, 0x41);
    appendSimObjectDataRecord(out, 5, kind, 0, objectId, 0, 0, 1, 1, 36, data.data(), data.size());
    return out;
}

// Rewrites only the leading size field and leaves the bytes as they are, so a record can claim a
// length it does not have. Taking the record by value keeps the caller's copy intact.
Bytes withSize(Bytes record, std::uint32_t size)
{
    writeU32(record.data(), size);
    return record;
}

struct Seen
{
    std::vector<Bytes> records;
};

// Dispatch callback: copies each delivered record's cbData bytes into the Seen passed as context,
// so tests can compare whole records with what was encoded.
void collect(const SIMCONNECT_RECV* pData, DWORD cbData, void* pContext)
{
    auto* seen = static_cast<Seen*>(pContext);
    const auto* p = reinterpret_cast<const std::uint8_t*>(pData);
    seen->records.emplace_back(p, p + cbData);
}

} // namespace

class TestCodec : public QObject
{
    Q_OBJECT
private slots:
    void packetSizesAndHeads_data();
    void packetSizesAndHeads();
    void openCarriesTheSimulatorVersion();
    void addToDataDefinitionMatchesAKnownVector();
    void overlongTextsAreTruncatedWithANul();
    void packetsParseBack();
    void malformedClientPackets_data();
    void malformedClientPackets();
    void malformedRecords_data();
    void malformedRecords();
    void framingIsIndependentOfHowBytesArrive();
    void badLengthFailsTheStream_data();
    void badLengthFailsTheStream();
    void dispatchStopsWhenAsked();
    void simConnectCfg_data();
    void simConnectCfg();
    void simConnectCfgErrors_data();
    void simConnectCfgErrors();
};

// Each row gives a packet with its expected total size, protocol, type and send id.
void TestCodec::packetSizesAndHeads_data()
{
    QTest::addColumn<Bytes>("packet");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<quint32>("type");
    QTest::addColumn<int>("sendId");

    // Send ids count per encoder from 1 in the order packets are made: e5's six rows get 1 to 6,
    // and the fresh e3 starts again at 1.
    PacketEncoder e5(5);
    QTest::newRow("Open") << e5.open("KVR001") << 296 << 5 << 0xF0000001u << 1;
    QTest::newRow("AddToDataDefinition")
        << e5.addToDataDefinition(0, "Title", nullptr, SIMCONNECT_DATATYPE_STRING256, 0.0f,
                                  SIMCONNECT_UNUSED)
        << 544 << 5 << 0xF000000Cu << 2;
    QTest::newRow("RequestDataOnSimObject")
        << e5.requestDataOnSimObject(0, 0, 0, SIMCONNECT_PERIOD_SECOND, 0, 0, 0, 0) << 48 << 5
        << 0xF000000Eu << 3;
    QTest::newRow("RequestDataOnSimObjectType")
        << e5.requestDataOnSimObjectType(0, 0, 200000, SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT) << 32
        << 5 << 0xF000000Fu << 4;
    QTest::newRow("SubscribeToSystemEvent")
        << e5.subscribeToSystemEvent(0, "SimStart") << 276 << 5 << 0xF0000017u << 5;
    QTest::newRow("FlightSave protocol 5")
        << e5.flightSave("X", "Sauve_VESKA_V1", nullptr, 0) << 2588 << 5 << 0xF000003Eu << 6;
    PacketEncoder e3(3);
    // The same FlightSave call is 260 bytes shorter under protocol 3 (2328 against 2588).
    QTest::newRow("FlightSave protocol 3")
        << e3.flightSave("X", "ignored", nullptr, 0) << 2328 << 3 << 0xF000003Eu << 1;
}

void TestCodec::packetSizesAndHeads()
{
    QFETCH(Bytes, packet);
    QFETCH(int, size);
    QFETCH(int, protocol);
    QFETCH(quint32, type);
    QFETCH(int, sendId);
    // Every packet head holds its own size at offset 0, then the protocol, the packet type and the
    // send id at 4, 8 and 12, four bytes each.
    QCOMPARE(packet.size(), static_cast<std::size_t>(size));
    QCOMPARE(readU32(packet.data()), static_cast<std::uint32_t>(size));
    QCOMPARE(readU32(packet.data() + 4), static_cast<std::uint32_t>(protocol));
    QCOMPARE(readU32(packet.data() + 8), type);
    QCOMPARE(readU32(packet.data() + 12), static_cast<std::uint32_t>(sendId));
}

void TestCodec::openCarriesTheSimulatorVersion()
{
    PacketEncoder encoder;
    const Bytes open = encoder.open("KVR001");
    // The first 16 bytes are the head. The application name follows as a NUL-terminated string at
    // 16, and the 24 bytes at 272 run to the end of the 296-byte packet.
    QCOMPARE(slice(open, 0, 16), hex("28 01 00 00 05 00 00 00 01 00 00 F0 01 00 00 00"));
    QCOMPARE(std::string(reinterpret_cast<const char*>(open.data() + 16)), std::string("KVR001"));
    QCOMPARE(slice(open, 272, 24),
             hex("00 00 00 00 00 48 4B 00 0B 00 00 00 00 00 00 00 BB F4 00 00 03 00 00 00"));
    // One packet has been made, so the encoder's last send id is 1.
    QCOMPARE(encoder.lastSendId(), 1u);
}

void TestCodec::addToDataDefinitionMatchesAKnownVector()
{
    // Regenerated from the fields of a published test vector: protocol 4, define 1,
    // "FUEL TOTAL CAPACITY" in "gallon", FLOAT64, epsilon 0, datum id unused.
    PacketEncoder encoder(4);
    const Bytes packet = encoder.addToDataDefinition(1, "FUEL TOTAL CAPACITY", "gallon",
                                                     SIMCONNECT_DATATYPE_FLOAT64, 0.0f, 0xFFFFFFFF);
    // Text fields are 256 bytes and zero padded: the name at 20, the units at 276, then the data
    // type at 532. The epsilon at 536 stays zero because 0.0f is all zero bits, and the datum id
    // sits at 540.
    Bytes expected(544, 0);
    const Bytes head = hex("20 02 00 00 04 00 00 00 0C 00 00 F0 01 00 00 00 01 00 00 00");
    std::copy(head.begin(), head.end(), expected.begin());
    std::memcpy(expected.data() + 20, "FUEL TOTAL CAPACITY", 19);
    std::memcpy(expected.data() + 276, "gallon", 6);
    writeU32(expected.data() + 532, 4);
    writeU32(expected.data() + 540, 0xFFFFFFFF);
    QCOMPARE(packet, expected);
}

void TestCodec::overlongTextsAreTruncatedWithANul()
{
    PacketEncoder encoder;
    const std::string longName(300, 'N');
    const Bytes packet = encoder.subscribeToSystemEvent(3, longName);
    QCOMPARE(packet.size(), std::size_t(276));
    // The 300 characters are cut to 255 in the 256-byte field at offset 20, with a NUL last, so
    // the packet keeps its 276 bytes.
    QCOMPARE(packet[20 + 254], std::uint8_t('N'));
    QCOMPARE(packet[20 + 255], std::uint8_t(0));
    // UTF-8 goes out as Windows-1252 bytes.
    const Bytes accented = encoder.subscribeToSystemEvent(3, "Caf\u00e9\u20ac");
    // Five characters give five bytes and a NUL, one byte each in Windows-1252.
    QCOMPARE(slice(accented, 20, 6), hex("43 61 66 E9 80 00"));
}

void TestCodec::packetsParseBack()
{
    PacketEncoder encoder;
    // Each packet goes through the generic head parser first, then through the parser for its
    // type.
    const auto parse = [](const Bytes& b) { return parseClientPacket(b.data(), b.size()); };

    const Bytes open = encoder.open("Caf\u00e9 client");
    auto packet = parse(open);
    QVERIFY(packet.ok());
    auto o = parseOpen(packet.value());
    QVERIFY(o.ok());
    // The application name comes back as UTF-8 even though it travelled as Windows-1252.
    QCOMPARE(o.value().applicationName, std::string("Caf\u00e9 client"));
    QCOMPARE(o.value().buildMajor, 62651u);
    QCOMPARE(std::memcmp(o.value().magic, "\0HK\0", 4), 0);

    const Bytes add = encoder.addToDataDefinition(0, "GPS WP PREV ID", nullptr,
                                                  SIMCONNECT_DATATYPE_STRING8, 0.5f, 9);
    auto a = parseAddToDataDefinition(parse(add).value());
    QVERIFY(a.ok());
    QCOMPARE(a.value().datumName, std::string("GPS WP PREV ID"));
    // A null units pointer reads back as an empty string.
    QCOMPARE(a.value().unitsName, std::string());
    QCOMPARE(a.value().dataType, std::uint32_t(SIMCONNECT_DATATYPE_STRING8));
    QCOMPARE(a.value().epsilon, 0.5f);
    QCOMPARE(a.value().datumId, 9u);

    const auto r = parseRequestDataOnSimObject(
        parse(encoder.requestDataOnSimObject(7, 0, 0, 4, 2, 3, 5, 6)).value());
    QVERIFY(r.ok());
    QCOMPARE(r.value().requestId, 7u);
    QCOMPARE(r.value().period, 4u);
    QCOMPARE(r.value().limit, 6u);

    const auto t = parseRequestDataOnSimObjectType(
        parse(encoder.requestDataOnSimObjectType(0, 0, 200000, 2)).value());
    QVERIFY(t.ok());
    QCOMPARE(t.value().radiusMeters, 200000u);
    QCOMPARE(t.value().objectType, 2u);

    const auto s =
        parseSubscribeToSystemEvent(parse(encoder.subscribeToSystemEvent(8, "Unpaused")).value());
    QVERIFY(s.ok());
    QCOMPARE(s.value().clientEventId, 8u);
    QCOMPARE(s.value().eventName, std::string("Unpaused"));

    const auto f = parseFlightSave(parse(encoder.flightSave("X", nullptr, "desc", 0)).value());
    QVERIFY(f.ok());
    QCOMPARE(f.value().fileName, std::string("X"));
    QCOMPARE(f.value().title, std::string("X")); // a null title repeats the file name
    QCOMPARE(f.value().description, std::string("desc"));
    QCOMPARE(f.value().flags, 0u);
}

void TestCodec::malformedClientPackets_data()
{
    QTest::addColumn<Bytes>("packet");
    PacketEncoder encoder;
    // Twelve bytes are fewer than the 16 that the head read in packetSizesAndHeads spans.
    QTest::newRow("shorter than the head") << hex("0C 00 00 00 05 00 00 00 01 00 00 F0");
    // The Open packet is 296 bytes, so a size field of 300 disagrees with its length.
    QTest::newRow("size field disagrees") << withSize(encoder.open("x"), 300);
    Bytes noMark = encoder.open("x");
    // The type field at 8 becomes 1. Every type in packetSizesAndHeads_data has F0 as its top
    // byte, and this one has not.
    writeU32(noMark.data() + 8, 1);
    QTest::newRow("type without its mark") << noMark;
}

void TestCodec::malformedClientPackets()
{
    QFETCH(Bytes, packet);
    const auto parsed = parseClientPacket(packet.data(), packet.size());
    QVERIFY(!parsed.ok());
    QVERIFY(!parsed.error().empty());
}

void TestCodec::malformedRecords_data()
{
    QTest::addColumn<Bytes>("record");
    QTest::addColumn<QString>("reason"); // empty: the record is accepted

    const Bytes open = encodeOpenRecord(5, "KittyHawk", {11, 0, 282174, 999}, {11, 0, 62651, 3});
    const Bytes exception = encodeExceptionRecord(5, 7, 3, 2);
    const Bytes event = encodeEventRecord(5, SIMCONNECT_UNKNOWN_GROUP, 0, 0);
    const Bytes quit = encodeQuitRecord(5);

    QTest::newRow("good open") << open << QString();
    QTest::newRow("good exception") << exception << QString();
    QTest::newRow("good event") << event << QString();
    QTest::newRow("good quit") << quit << QString();
    // Data blocks of 1156 and 1160 bytes both pass, so bytes past a block are not refused.
    QTest::newRow("good data") << dataRecord(8, 1156) << QString();
    QTest::newRow("good bytype with trailing bytes") << dataRecord(9, 1160) << QString();
    // A kind the checker does not know still passes when its head is whole.
    QTest::newRow("unknown kind, head only")
        << hex("0C 00 00 00 05 00 00 00 63 00 00 00") << QString();

    // Eight bytes are fewer than the 12-byte head every record needs.
    QTest::newRow("shorter than the head")
        << hex("08 00 00 00 05 00 00 00") << "shorter than its 12-byte head";
    QTest::newRow("size field below the bytes") << withSize(open, 300) << "disagrees";
    QTest::newRow("size field above the bytes") << withSize(quit, 16) << "disagrees";
    // The open record is cut to 200 bytes with its size field made to agree, so only the kind's
    // own minimum can refuse it. The message names kind 2 and the length.
    QTest::newRow("open cut short")
        << withSize(slice(open, 0, 200), 200) << "OPEN record (kind 2) of 200 bytes";
    QTest::newRow("exception cut short") << withSize(slice(exception, 0, 20), 20) << "EXCEPTION";
    QTest::newRow("event head only")
        << withSize(slice(event, 0, 12), 12) << "EVENT record (kind 4)";
    // How much data a record carries is for its reader to judge: a block the simulator
    // trimmed (one datum refused) is still a well-formed record.
    QTest::newRow("data without its block") << dataRecord(8, 0) << QString();
    QTest::newRow("bytype one byte short of the block") << dataRecord(9, 1155) << QString();
    // Thirty-six bytes, with the size field agreeing, fall short of the 40 a data record's head
    // needs.
    QTest::newRow("data cut inside its head")
        << withSize(slice(dataRecord(8, 0), 0, 36), 36)
        << "SIMOBJECT_DATA record (kind 8) of 36 bytes is shorter than its 40-byte minimum";
    // A block of kMaxPacketSize bytes pushes the whole record over the packet limit.
    QTest::newRow("over the limit") << dataRecord(9, kMaxPacketSize) << "exceeds";
}

void TestCodec::malformedRecords()
{
    QFETCH(Bytes, record);
    QFETCH(QString, reason);
    // checkRecord judges one record in a buffer holding exactly its bytes.
    const auto ok = checkRecord(record.data(), record.size());
    if (reason.isEmpty()) {
        QVERIFY2(ok.ok(), ok.ok() ? "" : ok.error().c_str());
    } else {
        QVERIFY(!ok.ok());
        QVERIFY2(QString::fromStdString(ok.error()).contains(reason), ok.error().c_str());
    }
}

void TestCodec::framingIsIndependentOfHowBytesArrive()
{
    Bytes stream;
    // Data records of kinds 8 and 9 for object ids 0, 11 and 12, plus a trimmed 100-byte block,
    // framed among the other kinds.
    const std::vector<Bytes> records = {
        encodeOpenRecord(5, "KittyHawk", {11, 0, 282174, 999}, {11, 0, 62651, 3}),
        dataRecord(8, 1156, 0),
        dataRecord(9, 1156, 11),
        dataRecord(9, 1156, 12),
        dataRecord(8, 100, 0), // a trimmed block goes through like any record
        encodeEventRecord(5, SIMCONNECT_UNKNOWN_GROUP, 7, 0),
        encodeExceptionRecord(5, 7, 4, 2),
        encodeQuitRecord(5),
    };
    for (const Bytes& r : records)
        stream.insert(stream.end(), r.begin(), r.end());

    // Whole stream at once, then every split into two pieces, then byte by byte.
    std::vector<std::vector<std::size_t>> cuts = {{}};
    // After the empty cut (all bytes at once) come one cut at each inner offset, then one entry
    // with every offset. That makes stream.size() + 1 runs.
    for (std::size_t at = 1; at < stream.size(); ++at)
        cuts.push_back({at});
    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at < stream.size(); ++at)
        everyByte.push_back(at);
    cuts.push_back(everyByte);

    for (const auto& cut : cuts) {
        // Each run gets a fresh decoder, so no bytes carry over between runs.
        RecordStream decoder;
        Seen seen;
        std::size_t from = 0;
        // feed appends the bytes between the previous cut and `to`, then dispatches. Dispatch must
        // succeed even when the bytes end inside a record, holding the partial record until the
        // rest arrives.
        auto feed = [&](std::size_t to) {
            decoder.append(stream.data() + from, to - from);
            from = to;
            QVERIFY(decoder.dispatch(&collect, &seen).ok());
        };
        for (std::size_t at : cut)
            feed(at);
        feed(stream.size());
        // Exact equality means each record arrives once, whole and in order, wherever the cuts
        // fall.
        QCOMPARE(seen.records, records);
    }
}

void TestCodec::badLengthFailsTheStream_data()
{
    QTest::addColumn<Bytes>("bad");
    QTest::addColumn<QString>("reason");
    QTest::newRow("length below the head") << hex("04 00 00 00") << "below the 12-byte minimum";
    QTest::newRow("length zero") << hex("00 00 00 00 00 00 00 00 00 00 00 00") << "below";
    QTest::newRow("huge length") << hex("FF FF FF 7F 05 00 00 00") << "exceeds";
    // A length that is not itself bad, but too short for a kind 9 record's head, also fails the
    // stream, and the message names that kind.
    QTest::newRow("data record cut inside its head")
        << withSize(slice(dataRecord(9, 0), 0, 32), 32) << "SIMOBJECT_DATA_BYTYPE";
}

void TestCodec::badLengthFailsTheStream()
{
    QFETCH(Bytes, bad);
    QFETCH(QString, reason);
    const Bytes good = encodeQuitRecord(5);
    RecordStream decoder;
    // Good, bad, good: the first record is delivered before the decoder reaches the bad one, and
    // the record after it never is.
    decoder.append(good.data(), good.size());
    decoder.append(bad.data(), bad.size());
    decoder.append(good.data(), good.size());
    Seen seen;
    const auto result = decoder.dispatch(&collect, &seen);
    QVERIFY(!result.ok());
    QVERIFY2(QString::fromStdString(result.error()).contains(reason), result.error().c_str());
    QCOMPARE(seen.records.size(), std::size_t(1)); // the record before the bad one only
    // A failed stream stays failed.
    decoder.append(good.data(), good.size());
    QVERIFY(!decoder.dispatch(&collect, &seen).ok());
    QCOMPARE(seen.records.size(), std::size_t(1));
}

void TestCodec::dispatchStopsWhenAsked()
{
    RecordStream decoder;
    const Bytes quit = encodeQuitRecord(5);
    for (int i = 0; i < 3; ++i)
        decoder.append(quit.data(), quit.size());
    // The lambda has no captures, so it converts to the plain callback pointer that dispatch
    // takes. It reaches the decoder through the context instead.
    struct Ctx
    {
        RecordStream* stream;
        int calls = 0;
    } ctx{&decoder};
    const auto result = decoder.dispatch(
        [](const SIMCONNECT_RECV*, DWORD, void* c) {
            auto* state = static_cast<Ctx*>(c);
            ++state->calls;
            state->stream->stop();
        },
        &ctx);
    // Three quit records were queued, but stop() inside the first callback ends the dispatch after
    // it. A stop counts as success, not as an error.
    QVERIFY(result.ok());
    QCOMPARE(ctx.calls, 1);
}

void TestCodec::simConnectCfg_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::addColumn<NetEndpoint::Protocol>("protocol");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    using P = NetEndpoint::Protocol;
    QTest::newRow("empty file") << "" << 0 << P::IPv4 << "127.0.0.1" << 500;
    // CRLF line ends are accepted.
    QTest::newRow("remote IPv4")
        << "[SimConnect]\r\nProtocol=Ipv4\r\nAddress=192.168.1.20\r\nPort=5111\r\n"
        << 0 << P::IPv4 << "192.168.1.20" << 5111;
    // Section names, key names and the protocol value ignore case, and blanks around names and
    // values are trimmed. A line starting with ';' is skipped, and IPv6 with no address gives ::1.
    QTest::newRow("names ignore case, blanks around")
        << "; comment\n[simconnect]\n  protocol = IPV6 \n port = 501\n"
        << 0 << P::IPv6 << "::1" << 501;
    // Index 2 reads only [SimConnect.2], so the plain section's Port=1 does not leak in. The
    // address may be a host name.
    QTest::newRow("indexed section")
        << "[SimConnect]\nPort=1\n[SimConnect.2]\nAddress=fs-pc\nPort=2000\n"
        << 2 << P::IPv4 << "fs-pc" << 2000;
    QTest::newRow("index 0 as SimConnect.0") << "[SimConnect.0]\nPort=600\n"
                                             << 0 << P::IPv4 << "127.0.0.1" << 600;
    // Sections other than SimConnect are skipped, which leaves the defaults.
    QTest::newRow("other sections ignored") << "[Other]\nPort=9\n"
                                            << 0 << P::IPv4 << "127.0.0.1" << 500;
}

void TestCodec::simConnectCfg()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(NetEndpoint::Protocol, protocol);
    QFETCH(QString, address);
    QFETCH(int, port);
    // The index picks which SimConnect section is read.
    const auto endpoint = parseSimConnectCfg(text.toStdString(), static_cast<unsigned>(index));
    QVERIFY(endpoint.ok());
    QCOMPARE(endpoint.value().protocol, protocol);
    QCOMPARE(QString::fromStdString(endpoint.value().address), address);
    QCOMPARE(int(endpoint.value().port), port);
}

void TestCodec::simConnectCfgErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    // A named pipe is refused even though it is a known protocol value, with a message saying so.
    QTest::newRow("pipe") << "[SimConnect]\nProtocol=Pipe\n"
                          << "named pipe";
    QTest::newRow("unknown protocol") << "[SimConnect]\nProtocol=Carrier\n"
                                      << "unknown protocol";
    // A zero port is refused with its line number, 2 here.
    QTest::newRow("port zero") << "[SimConnect]\nPort=0\n"
                               << "line 2";
    // 70000 is above the 65535 a port can hold, and the message quotes the text.
    QTest::newRow("port too large") << "[SimConnect]\nPort=70000\n"
                                    << "70000";
    QTest::newRow("port not a number") << "[SimConnect]\nPort=abc\n"
                                       << "abc";
}

// Each row must fail, with the row's reason inside the message.
void TestCodec::simConnectCfgErrors()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    // Called without an index, unlike the rows that pass.
    const auto endpoint = parseSimConnectCfg(text.toStdString());
    QVERIFY(!endpoint.ok());
    QVERIFY2(QString::fromStdString(endpoint.error()).contains(reason), endpoint.error().c_str());
}

// Runs the tests without creating a Qt application object.
QTEST_APPLESS_MAIN(TestCodec)
#include "tst_codec.moc"
