// The journal file: a fixed block, clock and environment against an expected file byte for
// byte, then the cleaning and number rules as one table read back from the written document.

#include "skelvane/journal/IdentityCipher.h"
#include "skelvane/journal/JournalWriter.h"

#include "ManualClock.h"

#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <cstring>
#include <functional>

using namespace skelvane;
using namespace skelvane::journal;
using simconnect::SIMDATA_STRUCT;

using BlockEdit = std::function<void(SIMDATA_STRUCT&)>;
Q_DECLARE_METATYPE(BlockEdit)

namespace {

// 31 January 2024, 14:25:07.123 UTC.
const core::TimePoint kWhen = core::TimePoint{std::chrono::milliseconds(1706711107123LL)};

SIMDATA_STRUCT sampleBlock()
{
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
    SIMDATA_STRUCT::setText(d.ATC_TYPE, "TT:ATCCOM.ATC_NAME AIRBUS.0.text");
    SIMDATA_STRUCT::setText(d.ATC_MODEL_FULL, "TT:ATCCOM.AC_MODEL_A20N.0.text");
    d.ENGINE_TYPE = 1;
    d.FUEL_TOTAL_CAPACITY = 100.0;
    d.FUEL_TOTAL_QUANTITY = 37.99;
    return d;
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

// The attributes of one element of a written journal.
QXmlStreamAttributes attributesOf(const QByteArray& doc, const QString& element)
{
    QXmlStreamReader xml(doc);
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (xml.isStartElement() && xml.name() == element) {
            return xml.attributes();
        }
        if (xml.hasError()) {
            break;
        }
    }
    return {};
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
        const auto path = writer.WriteJournalFile(sampleBlock(), sampleVersions());
        QVERIFY2(path.ok(), path.ok() ? "" : path.error().c_str());
        QCOMPARE(path.value(),
                 dir.filePath(QStringLiteral("log/20240131_152507_123_PILOTE-PC.xml")));

        const QByteArray expected =
            readAll(QStringLiteral(SKELVANE_TEST_DATA_DIR "/journal/journal_expected.xml"));
        QVERIFY(!expected.isEmpty());
        QCOMPARE(readAll(path.value()), expected);

        // The encrypted names read back with the passwords, and only with them.
        const auto user = attributesOf(expected, QStringLiteral("user"));
        const FieldPasswords pw;
        QCOMPARE(decryptString(user.value(QLatin1String("MACHINE")), pw.machine).value(),
                 QStringLiteral("PILOTE-PC"));
        QCOMPARE(decryptString(user.value(QLatin1String("USERNAME")), pw.user).value(),
                 QStringLiteral("marie"));
        QCOMPARE(decryptString(user.value(QLatin1String("SESSIONNAME")), pw.session).value(),
                 QStringLiteral("Console"));
        QVERIFY(!decryptString(user.value(QLatin1String("USERNAME")), pw.machine).ok());
    }

    void cleaningAndNumbers_data()
    {
        QTest::addColumn<BlockEdit>("edit");
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<QString>("expected");

        const auto text = [](auto member, const char* utf8) {
            return BlockEdit(
                [member, utf8](SIMDATA_STRUCT& d) { SIMDATA_STRUCT::setText(d.*member, utf8); });
        };
        QTest::newRow("heading plus variation is not wrapped") << BlockEdit([](SIMDATA_STRUCT& d) {
            d.PLANE_HEADING_DEGREES_GYRO = 359.5;
            d.MAGVAR = 2;
        }) << "INFOSITU_PLANE_HEADING_DEGREES_TRUE"
                                                               << "361.50000000";
        QTest::newRow("a negative heading sum stays negative") << BlockEdit([](SIMDATA_STRUCT& d) {
            d.PLANE_HEADING_DEGREES_GYRO = 1;
            d.MAGVAR = -3.25;
        }) << "INFOSITU_PLANE_HEADING_DEGREES_TRUE"
                                                               << "-2.25000000";
        QTest::newRow("latitude, eight decimals")
            << BlockEdit([](SIMDATA_STRUCT& d) { d.PLANE_LATITUDE = 48.8566; })
            << "INFOSITU_PLANE_LATITUDE"
            << "48.85660000";
        QTest::newRow("negative longitude")
            << BlockEdit([](SIMDATA_STRUCT& d) { d.PLANE_LONGITUDE = -2.3522; })
            << "INFOSITU_PLANE_LONGITUDE"
            << "-2.35220000";
        QTest::newRow("large altitude, no separators")
            << BlockEdit([](SIMDATA_STRUCT& d) { d.INDICATED_ALTITUDE = 41000.5; })
            << "INFOSITU_PLANE_ALTITUDE"
            << "41000.50000000";
        QTest::newRow("negative ground speed")
            << BlockEdit([](SIMDATA_STRUCT& d) { d.GROUND_VELOCITY = -3; })
            << "INFOSITU_GROUND_VELOCITY"
            << "-3";
        QTest::newRow("fuel is truncated, not rounded") << BlockEdit([](SIMDATA_STRUCT& d) {
            d.FUEL_TOTAL_QUANTITY = 37.99;
            d.FUEL_TOTAL_CAPACITY = 100;
        }) << "FUEL_POURCENT"
                                                        << "37";
        QTest::newRow("fuel with no capacity is 0") << BlockEdit([](SIMDATA_STRUCT& d) {
            d.FUEL_TOTAL_QUANTITY = 12;
            d.FUEL_TOTAL_CAPACITY = 0;
        }) << "FUEL_POURCENT"
                                                    << "0";
        QTest::newRow("title filling its field has all 256 characters")
            << BlockEdit([](SIMDATA_STRUCT& d) { std::memset(d.TITLE, 'T', sizeof d.TITLE); })
            << "INFOSITU_AS_DATA_TITLE" << QString(256, QLatin1Char('T'));
        QTest::newRow("title keeps its blanks")
            << text(&SIMDATA_STRUCT::TITLE, "  Cessna 172  ") << "INFOSITU_AS_DATA_TITLE"
            << "  Cessna 172  ";
        QTest::newRow("markup characters survive")
            << text(&SIMDATA_STRUCT::TITLE, "Cub \"Special\" <J3> & co") << "INFOSITU_AS_DATA_TITLE"
            << "Cub \"Special\" <J3> & co";
        QTest::newRow("control characters cannot break the document")
            << text(&SIMDATA_STRUCT::TITLE, "a\x01"
                                            "b\tc")
            << "INFOSITU_AS_DATA_TITLE"
            << "a?b\tc";
        QTest::newRow("Windows-1252 text comes out as UTF-8")
            << BlockEdit([](SIMDATA_STRUCT& d) {
                   std::strcpy(d.ATC_AIRLINE, "Air Cara\xEF"
                                              "bes");
               })
            << "INFOSITU_AS_DATA_ATC_AIRLINE"
            << QString::fromUtf8("Air Cara\xC3\xAF"
                                 "bes");
        QTest::newRow("type: key, space, name, suffix")
            << text(&SIMDATA_STRUCT::ATC_TYPE, "TT:ATCCOM.ATC_NAME CESSNA.0.text")
            << "INFOSITU_AS_DATA_ATC_TYPE"
            << "CESSNA";
        QTest::newRow("type: plain name is upper-cased")
            << text(&SIMDATA_STRUCT::ATC_TYPE, "Boeing 747-8i") << "INFOSITU_AS_DATA_ATC_TYPE"
            << "BOEING 747-8I";
        QTest::newRow("type: key and suffix only gives empty")
            << text(&SIMDATA_STRUCT::ATC_TYPE, "TT:ATCCOM.ATC_NAME .0.text")
            << "INFOSITU_AS_DATA_ATC_TYPE"
            << "";
        QTest::newRow("type: short key with underscore")
            << text(&SIMDATA_STRUCT::ATC_TYPE, "TCCOM.ATC_NAME_Diamond.0.text")
            << "INFOSITU_AS_DATA_ATC_TYPE"
            << "DIAMOND";
        QTest::newRow("type: letters beyond ASCII keep their case")
            << text(&SIMDATA_STRUCT::ATC_TYPE, "Aérospatiale") << "INFOSITU_AS_DATA_ATC_TYPE"
            << QString::fromUtf8("AéROSPATIALE");
        QTest::newRow("model: key with space")
            << text(&SIMDATA_STRUCT::ATC_MODEL_FULL, "TT:ATCCOM.AC_MODEL B738.0.text")
            << "INFOSITU_AS_DATA_ATC_MODEL"
            << "B738";
        QTest::newRow("model: dotted key, underscore")
            << text(&SIMDATA_STRUCT::ATC_MODEL_FULL, "TT.ATCCOM.AC_MODEL_C172.0.text")
            << "INFOSITU_AS_DATA_ATC_MODEL"
            << "C172";
        QTest::newRow("model: several dots keep the first part")
            << text(&SIMDATA_STRUCT::ATC_MODEL_FULL, "A.B.C") << "INFOSITU_AS_DATA_ATC_MODEL"
            << "A";
        QTest::newRow("model: the type's key is not removed")
            << text(&SIMDATA_STRUCT::ATC_MODEL_FULL, "TT:ATCCOM.ATC_NAME X")
            << "INFOSITU_AS_DATA_ATC_MODEL"
            << "TT:ATCCOM";
        QTest::newRow("ATC id as read, not cleaned")
            << text(&SIMDATA_STRUCT::ATC_ID, "n123.ab") << "INFOSITU_AS_DATA_ATC_ID"
            << "n123.ab";
        QTest::newRow("departure as read")
            << text(&SIMDATA_STRUCT::AI_TRAFFIC_FROMAIRPORT, " lfll ") << "DEP"
            << " lfll ";
        QTest::newRow("engine count")
            << BlockEdit([](SIMDATA_STRUCT& d) { d.NUMBER_OF_ENGINES = 4; }) << "INFO_MOTEUR_NOMBRE"
            << "4";
    }

    void cleaningAndNumbers()
    {
        QFETCH(BlockEdit, edit);
        QFETCH(QString, attribute);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        testing::ManualClock clock(kWhen);
        const JournalWriter writer(dir.path(), sampleEnvironment(), FieldPasswords{}, clock,
                                   QTimeZone::utc());
        SIMDATA_STRUCT block = sampleBlock();
        edit(block);
        const auto path = writer.WriteJournalFile(block, sampleVersions());
        QVERIFY(path.ok());
        const auto attrs = attributesOf(readAll(path.value()), QStringLiteral("informations"));
        QVERIFY(attrs.hasAttribute(attribute));
        QCOMPARE(attrs.value(attribute).toString(), expected);
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "MYPC"
                               << "20240131_142507_123_MYPC.xml";
        QTest::newRow("beyond ASCII stays")
            << QString::fromUtf8("ÉLYSÉE-Ω")
            << QString::fromUtf8("20240131_142507_123_ÉLYSÉE-Ω.xml");
        QTest::newRow("no way out of the folder") << "../../etc/x"
                                                  << "20240131_142507_123_.._.._etc_x.xml";
        QTest::newRow("Windows separators and drive") << "C:\\Win\\pc"
                                                      << "20240131_142507_123_C__Win_pc.xml";
        QTest::newRow("other reserved characters") << "a*b?c\"d<e>f|g"
                                                   << "20240131_142507_123_a_b_c_d_e_f_g.xml";
        QTest::newRow("control characters") << "a\tb\nc"
                                            << "20240131_142507_123_a_b_c.xml";
        QTest::newRow("unset") << ""
                               << "20240131_142507_123_.xml";
    }

    void fileNames()
    {
        QFETCH(QString, computer);
        QFETCH(QString, name);
        const QDateTime local(QDate(2024, 1, 31), QTime(14, 25, 7, 123), QTimeZone::utc());
        QCOMPARE(JournalWriter::journalFileName(local, computer), name);

        // Written for real, the file lands in log/ and nowhere else.
        QTemporaryDir dir;
        testing::ManualClock clock(kWhen);
        JournalEnvironment env = sampleEnvironment();
        env.computerName = computer;
        const JournalWriter writer(dir.path(), env, FieldPasswords{}, clock, QTimeZone::utc());
        const auto path = writer.WriteJournalFile(sampleBlock(), sampleVersions());
        QVERIFY(path.ok());
        QCOMPARE(QFileInfo(path.value()).absolutePath(), QDir(writer.logFolder()).absolutePath());
        QCOMPARE(QFileInfo(path.value()).fileName(), name);
        QVERIFY(QFile::exists(path.value()));
    }

    void unsetNamesGiveEmptyFields()
    {
        QTemporaryDir dir;
        testing::ManualClock clock(kWhen);
        const JournalWriter writer(dir.path(), JournalEnvironment{}, FieldPasswords{}, clock,
                                   QTimeZone::utc());
        const auto path = writer.WriteJournalFile(SIMDATA_STRUCT{}, JournalVersions{});
        QVERIFY(path.ok());
        const auto user = attributesOf(readAll(path.value()), QStringLiteral("user"));
        for (const char* name :
             {"MACHINE", "USERNAME", "SESSIONNAME", "NUMBER_OF_PROCESSORS", "OS"}) {
            QVERIFY2(user.hasAttribute(QLatin1String(name)), name);
            QVERIFY2(user.value(QLatin1String(name)).isEmpty(), name);
        }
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
        const auto r1 = blocked.WriteJournalFile(sampleBlock(), sampleVersions());
        QVERIFY(!r1.ok());
        QVERIFY(QString::fromStdString(r1.error()).contains(QStringLiteral("journal folder")));

        // An empty password cannot encrypt: no file is written.
        FieldPasswords pw;
        pw.user.clear();
        const JournalWriter noPassword(dir.path(), sampleEnvironment(), pw, clock);
        QVERIFY(!noPassword.WriteJournalFile(sampleBlock(), sampleVersions()).ok());
        QVERIFY(QDir(noPassword.logFolder()).entryList(QDir::Files).isEmpty());
    }

    void environmentFallsBackOffWindows()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows sets these variables itself");
#else
        qunsetenv("COMPUTERNAME");
        qunsetenv("NUMBER_OF_PROCESSORS");
        qunsetenv("OS");
        qputenv("USERNAME", "explicit-user");
        const JournalEnvironment env = JournalEnvironment::fromSystem();
        QCOMPARE(env.computerName, QSysInfo::machineHostName());
        QCOMPARE(env.userName, QStringLiteral("explicit-user"));
        QCOMPARE(env.numberOfProcessors.toInt(), QThread::idealThreadCount());
        QVERIFY(!env.os.isEmpty());
#endif
    }
};

QTEST_GUILESS_MAIN(TestJournalWriter)
#include "tst_journal_writer.moc"
