// The journal document: fixed values, time and environment against an expected file byte for
// byte, then the cleaning and number rules as one table read back from the written document.

#include "skelvane/journalformat/IdentityCipher.h"
#include "skelvane/journalformat/JournalFields.h"

#include "JournalSamples.h"

#include <QFile>
#include <QThread>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <QtTest>

#include <functional>

using namespace skelvane;
using namespace skelvane::journalformat;

using FieldsEdit = std::function<void(JournalFields&)>;
// Registers the std::function type with Qt's meta-type system so that QTest data columns and
// QFETCH can carry a fields edit as a cell value.
Q_DECLARE_METATYPE(FieldsEdit)

namespace {

// 31 January 2024, 15:25:07.123, an hour east of UTC.
const QDateTime kLocal(QDate(2024, 1, 31), QTime(15, 25, 7, 123), QTimeZone(3600));

// The attributes of one element of a written journal.
QXmlStreamAttributes attributesOf(const QByteArray& doc, const QString& element)
{
    // The reader scans the whole written document from its first byte, so the search finds an
    // element at any depth.
    QXmlStreamReader xml(doc);
    // readNextStartElement returns false at each end tag, so the !atEnd() half keeps the loop
    // going past closing tags and on to later siblings until the document ends.
    while (xml.readNextStartElement() || !xml.atEnd()) {
        // The first element with a matching name wins; later elements of the same name are never
        // looked at.
        if (xml.isStartElement() && xml.name() == element) {
            return xml.attributes();
        }
        // On a parse error the scan stops, and the caller gets an empty attribute list rather than
        // attributes from a half-read document.
        if (xml.hasError()) {
            break;
        }
    }
    // An absent element gives an empty list, so hasAttribute is false and value() is empty for
    // every name.
    return {};
}

} // namespace

// QtTest runs each private slot as a test; a slot ending in _data supplies the rows for the slot
// of the same name without that suffix.
class TestJournalDocument : public QObject
{
    Q_OBJECT

private slots:
    // Fixed time, environment, fields, versions and default passwords must give exactly the stored
    // file, so any change to formatting or attribute order shows up as a byte difference.
    void documentMatchesTheExpectedFile()
    {
        const auto document =
            writeJournalDocument(kLocal, testing::sampleJournalEnvironment(), FieldPasswords{},
                                 testing::sampleJournalFields(), testing::sampleJournalVersions());
        // The ternary keeps error() from being called on a successful result, because QVERIFY2
        // builds its message argument either way.
        QVERIFY2(document.ok(), document.ok() ? "" : document.error().c_str());
        // The name uses the wall-clock fields of kLocal (15:25:07.123 at UTC+1), not the UTC
        // instant 14:25.
        QCOMPARE(journalFileName(kLocal, testing::sampleJournalEnvironment().computerName),
                 QStringLiteral("20240131_152507_123_PILOTE-PC.xml"));

        const QByteArray expected = testing::readWholeFile(
            QStringLiteral(SKELVANE_TEST_DATA_DIR "/journal/journal_expected.xml"));
        // An unreadable or missing expected file fails here, instead of showing up as a confusing
        // diff in the comparison below.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(document.value(), expected);

        // The encrypted names read back with the passwords, and only with them.
        const auto user = attributesOf(expected, QStringLiteral("user"));
        // These are the same default passwords given to the writer, so each name decrypts only
        // with its own password.
        const FieldPasswords pw;
        QCOMPARE(decryptString(user.value(QLatin1String("MACHINE")), pw.machine).value(),
                 QStringLiteral("PILOTE-PC"));
        QCOMPARE(decryptString(user.value(QLatin1String("USERNAME")), pw.user).value(),
                 QStringLiteral("marie"));
        QCOMPARE(decryptString(user.value(QLatin1String("SESSIONNAME")), pw.session).value(),
                 QStringLiteral("Console"));
        // Decrypting with another field's password must fail rather than return garbage.
        QVERIFY(!decryptString(user.value(QLatin1String("USERNAME")), pw.machine).ok());
    }

    void cleaningAndNumbers_data()
    {
        QTest::addColumn<FieldsEdit>("edit");
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<QString>("expected");

        // The helper turns a pointer to a QString member and a UTF-8 literal into an edit; the
        // literal lives for the whole program, so capturing the pointer is sound.
        const auto text = [](QString JournalFields::*member, const char* utf8) {
            return FieldsEdit(
                [member, utf8](JournalFields& f) { f.*member = QString::fromUtf8(utf8); });
        };
        // 359.5 + 2 gives 361.5, kept above 360 and printed with eight decimals.
        QTest::newRow("heading plus variation is not wrapped") << FieldsEdit([](JournalFields& d) {
            d.planeHeadingDegreesGyro = 359.5;
            d.magvar = 2;
        }) << "INFOSITU_PLANE_HEADING_DEGREES_TRUE"
                                                               << "361.50000000";
        // 1 + (-3.25) gives -2.25, not 357.75; negative sums are not brought into 0..360.
        QTest::newRow("a negative heading sum stays negative") << FieldsEdit([](JournalFields& d) {
            d.planeHeadingDegreesGyro = 1;
            d.magvar = -3.25;
        }) << "INFOSITU_PLANE_HEADING_DEGREES_TRUE"
                                                               << "-2.25000000";
        QTest::newRow("latitude, eight decimals")
            << FieldsEdit([](JournalFields& d) { d.planeLatitude = 48.8566; })
            << "INFOSITU_PLANE_LATITUDE"
            << "48.85660000";
        QTest::newRow("negative longitude")
            << FieldsEdit([](JournalFields& d) { d.planeLongitude = -2.3522; })
            << "INFOSITU_PLANE_LONGITUDE"
            << "-2.35220000";
        QTest::newRow("large altitude, no separators")
            << FieldsEdit([](JournalFields& d) { d.indicatedAltitude = 41000.5; })
            << "INFOSITU_PLANE_ALTITUDE"
            << "41000.50000000";
        // Ground velocity is printed as a whole number with its sign and no decimals.
        QTest::newRow("negative ground speed")
            << FieldsEdit([](JournalFields& d) { d.groundVelocity = -3; })
            << "INFOSITU_GROUND_VELOCITY"
            << "-3";
        // 37.99 / 100 gives 37.99 %, written as 37: the fraction is dropped rather than rounded up
        // to 38.
        QTest::newRow("fuel is truncated, not rounded") << FieldsEdit([](JournalFields& d) {
            d.fuelTotalQuantity = 37.99;
            d.fuelTotalCapacity = 100;
        }) << "FUEL_POURCENT"
                                                        << "37";
        // A zero capacity writes 0 instead of dividing by zero.
        QTest::newRow("fuel with no capacity is 0") << FieldsEdit([](JournalFields& d) {
            d.fuelTotalQuantity = 12;
            d.fuelTotalCapacity = 0;
        }) << "FUEL_POURCENT"
                                                    << "0";
        QTest::newRow("title keeps its blanks")
            << text(&JournalFields::title, "  Cessna 172  ") << "INFOSITU_AS_DATA_TITLE"
            << "  Cessna 172  ";
        QTest::newRow("markup characters survive")
            << text(&JournalFields::title, "Cub \"Special\" <J3> & co") << "INFOSITU_AS_DATA_TITLE"
            << "Cub \"Special\" <J3> & co";
        // The literal is split because "\x01b" would be read as one hex escape; the \x01 becomes
        // '?', while the tab is kept.
        QTest::newRow("control characters cannot break the document")
            << text(&JournalFields::title, "a\x01"
                                           "b\tc")
            << "INFOSITU_AS_DATA_TITLE"
            << "a?b\tc";
        // Split for the same reason: "\xAFbe" would swallow the letters b and e into the hex
        // escape.
        QTest::newRow("text beyond Latin-1 comes out as UTF-8")
            << text(&JournalFields::atcAirline, "Air Cara\xC3\xAF"
                                                "bes \xE2\x82\xAC")
            << "INFOSITU_AS_DATA_ATC_AIRLINE"
            << QString::fromUtf8("Air Cara\xC3\xAF"
                                 "bes \xE2\x82\xAC");
        // The key up to the space and the ".0.text" tail are dropped, and what remains is
        // upper-cased.
        QTest::newRow("type: key, space, name, suffix")
            << text(&JournalFields::atcType, "TT:ATCCOM.ATC_NAME CESSNA.0.text")
            << "INFOSITU_AS_DATA_ATC_TYPE"
            << "CESSNA";
        QTest::newRow("type: plain name is upper-cased")
            << text(&JournalFields::atcType, "Boeing 747-8i") << "INFOSITU_AS_DATA_ATC_TYPE"
            << "BOEING 747-8I";
        QTest::newRow("type: key and suffix only gives empty")
            << text(&JournalFields::atcType, "TT:ATCCOM.ATC_NAME .0.text")
            << "INFOSITU_AS_DATA_ATC_TYPE"
            << "";
        // An underscore also ends the key, just as a space does.
        QTest::newRow("type: short key with underscore")
            << text(&JournalFields::atcType, "TCCOM.ATC_NAME_Diamond.0.text")
            << "INFOSITU_AS_DATA_ATC_TYPE"
            << "DIAMOND";
        // Only ASCII letters are upper-cased, so é stays lower case.
        QTest::newRow("type: letters beyond ASCII keep their case")
            << text(&JournalFields::atcType, "Aérospatiale") << "INFOSITU_AS_DATA_ATC_TYPE"
            << QString::fromUtf8("AéROSPATIALE");
        QTest::newRow("model: key with space")
            << text(&JournalFields::atcModelFull, "TT:ATCCOM.AC_MODEL B738.0.text")
            << "INFOSITU_AS_DATA_ATC_MODEL"
            << "B738";
        QTest::newRow("model: dotted key, underscore")
            << text(&JournalFields::atcModelFull, "TT.ATCCOM.AC_MODEL_C172.0.text")
            << "INFOSITU_AS_DATA_ATC_MODEL"
            << "C172";
        // With no key present, the model is cut at its first dot, so "A.B.C" gives "A".
        QTest::newRow("model: several dots keep the first part")
            << text(&JournalFields::atcModelFull, "A.B.C") << "INFOSITU_AS_DATA_ATC_MODEL"
            << "A";
        // The type's key is not recognised as a model key, so only the cut at the first dot
        // applies, leaving "TT:ATCCOM".
        QTest::newRow("model: the type's key is not removed")
            << text(&JournalFields::atcModelFull, "TT:ATCCOM.ATC_NAME X")
            << "INFOSITU_AS_DATA_ATC_MODEL"
            << "TT:ATCCOM";
        // The ATC id and the departure are written exactly as given: case, dots and blanks kept.
        QTest::newRow("ATC id as read, not cleaned")
            << text(&JournalFields::atcId, "n123.ab") << "INFOSITU_AS_DATA_ATC_ID"
            << "n123.ab";
        QTest::newRow("departure as read")
            << text(&JournalFields::aiTrafficFromAirport, " lfll ") << "DEP"
            << " lfll ";
        QTest::newRow("engine count")
            << FieldsEdit([](JournalFields& d) { d.numberOfEngines = 4; }) << "INFO_MOTEUR_NOMBRE"
            << "4";
    }

    // Each row starts from the sample fields, applies its one edit, writes a whole document and
    // reads the attribute back from the informations element.
    void cleaningAndNumbers()
    {
        QFETCH(FieldsEdit, edit);
        QFETCH(QString, attribute);
        QFETCH(QString, expected);

        JournalFields fields = testing::sampleJournalFields();
        edit(fields);
        const auto document =
            writeJournalDocument(kLocal, testing::sampleJournalEnvironment(), FieldPasswords{},
                                 fields, testing::sampleJournalVersions());
        QVERIFY(document.ok());
        const auto attrs = attributesOf(document.value(), QStringLiteral("informations"));
        // The attribute's presence is checked first, so a missing attribute is not mistaken for
        // the empty value that some rows expect.
        QVERIFY(attrs.hasAttribute(attribute));
        QCOMPARE(attrs.value(attribute).toString(), expected);
    }

    // The rows use 14:25 UTC, so every name starts with 142507.
    void fileNames_data()
    {
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "MYPC"
                               << "20240131_142507_123_MYPC.xml";
        QTest::newRow("beyond ASCII stays")
            << QString::fromUtf8("ÉLYSÉE-Ω")
            << QString::fromUtf8("20240131_142507_123_ÉLYSÉE-Ω.xml");
        // '/' becomes '_' while the dots are kept; with no separator left, ".." cannot climb out
        // of the folder.
        QTest::newRow("no way out of the folder") << "../../etc/x"
                                                  << "20240131_142507_123_.._.._etc_x.xml";
        // The colon and each backslash become '_' one for one, so "C:\Win\pc" gives "C__Win_pc".
        QTest::newRow("Windows separators and drive") << "C:\\Win\\pc"
                                                      << "20240131_142507_123_C__Win_pc.xml";
        QTest::newRow("other reserved characters") << "a*b?c\"d<e>f|g"
                                                   << "20240131_142507_123_a_b_c_d_e_f_g.xml";
        QTest::newRow("control characters") << "a\tb\nc"
                                            << "20240131_142507_123_a_b_c.xml";
        // An empty computer name still leaves the underscore before ".xml".
        QTest::newRow("unset") << ""
                               << "20240131_142507_123_.xml";
    }

    void fileNames()
    {
        QFETCH(QString, computer);
        QFETCH(QString, name);
        // With a UTC zone, the wall-clock fields and the name's digits are the same.
        const QDateTime local(QDate(2024, 1, 31), QTime(14, 25, 7, 123), QTimeZone::utc());
        QCOMPARE(journalFileName(local, computer), name);
    }

    // An empty environment still writes every attribute, and the encrypted ones come out empty
    // rather than as the encryption of an empty string.
    void unsetNamesGiveEmptyFields()
    {
        const auto document = writeJournalDocument(kLocal, JournalEnvironment{}, FieldPasswords{},
                                                   JournalFields{}, JournalVersions{});
        QVERIFY(document.ok());
        const auto user = attributesOf(document.value(), QStringLiteral("user"));
        for (const char* name :
             {"MACHINE", "USERNAME", "SESSIONNAME", "NUMBER_OF_PROCESSORS", "OS"}) {
            QVERIFY2(user.hasAttribute(QLatin1String(name)), name);
            QVERIFY2(user.value(QLatin1String(name)).isEmpty(), name);
        }
    }

    void anEmptyPasswordWritesNothing()
    {
        // Each password is emptied in turn; a fresh default set each time keeps the other two
        // non-empty.
        for (QString FieldPasswords::*which :
             {&FieldPasswords::machine, &FieldPasswords::user, &FieldPasswords::session}) {
            FieldPasswords pw;
            (pw.*which).clear();
            const auto document = writeJournalDocument(kLocal, testing::sampleJournalEnvironment(),
                                                       pw, testing::sampleJournalFields(),
                                                       testing::sampleJournalVersions());
            // Any one empty password makes the writer fail, with an error that contains "journal
            // not written".
            QVERIFY(!document.ok());
            QVERIFY(QString::fromStdString(document.error()).contains(u"journal not written"));
        }
    }

    void environmentFallsBackOffWindows()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows sets these variables itself");
#else
        // The variables are removed for the whole process so that fromSystem must use its
        // fallbacks.
        qunsetenv("COMPUTERNAME");
        qunsetenv("NUMBER_OF_PROCESSORS");
        qunsetenv("OS");
        // A USERNAME that is set is taken as the user name.
        qputenv("USERNAME", "explicit-user");
        const JournalEnvironment env = JournalEnvironment::fromSystem();
        QCOMPARE(env.computerName, QSysInfo::machineHostName());
        QCOMPARE(env.userName, QStringLiteral("explicit-user"));
        // The processor count is held as text and compared as a number with Qt's ideal thread
        // count.
        QCOMPARE(env.numberOfProcessors.toInt(), QThread::idealThreadCount());
        QVERIFY(!env.os.isEmpty());
#endif
    }
};

// Runs the tests under a QCoreApplication with no GUI; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestJournalDocument)
#include "tst_journal_document.moc"
