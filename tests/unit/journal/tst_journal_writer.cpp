// The journal file: where the writer puts it, under which name and with which bytes, and that a
// failure leaves nothing behind.

#include "skelvane/journal/JournalWriter.h"
#include "skelvane/journalformat/IdentityCipher.h"

#include "JournalSamples.h"
#include "ManualClock.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace skelvane;
using namespace skelvane::journal;

namespace {

// 31 January 2024, 14:25:07.123 UTC.
const core::TimePoint kWhen = core::TimePoint{std::chrono::milliseconds(1706711107123LL)};

} // namespace

class TestJournalWriter : public QObject
{
    Q_OBJECT

private slots:
    void writesTheExpectedFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A manual clock pinned to kWhen makes the file name and its contents the same on every
        // run.
        testing::ManualClock clock(kWhen);
        // An hour east of UTC, so that the name and the date show local time.
        const JournalWriter writer(dir.path(), testing::sampleJournalEnvironment(),
                                   FieldPasswords{}, clock, QTimeZone(3600));
        const auto path = writer.WriteJournalFile(testing::sampleJournalFields(),
                                                  testing::sampleJournalVersions());
        QVERIFY2(path.ok(), path.ok() ? "" : path.error().c_str());
        // In the one-hour-east zone, 14:25:07.123 UTC becomes 15:25:07.123 local. That gives the
        // name 20240131_152507_123 followed by the computer name, inside the log subfolder of the
        // given program folder.
        QCOMPARE(path.value(),
                 dir.filePath(QStringLiteral("log/20240131_152507_123_PILOTE-PC.xml")));

        const QByteArray expected = testing::readWholeFile(
            QStringLiteral(SKELVANE_TEST_DATA_DIR "/journal/journal_expected.xml"));
        // Checks that the reference file was actually read before the byte-for-byte comparison.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(testing::readWholeFile(path.value()), expected);
    }

    void fileLandsInTheLogFolder_data()
    {
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "MYPC"
                               << "20240131_142507_123_MYPC.xml";
        // Each slash is expected to become an underscore. So "../../etc/x" turns into
        // ".._.._etc_x", and the file stays inside the log folder.
        QTest::newRow("no way out of the folder") << "../../etc/x"
                                                  << "20240131_142507_123_.._.._etc_x.xml";
        // The colon and both backslashes each become an underscore: "C:\Win\pc" gives "C__Win_pc".
        QTest::newRow("Windows separators and drive") << "C:\\Win\\pc"
                                                      << "20240131_142507_123_C__Win_pc.xml";
        // An empty computer name leaves only the underscore after the timestamp before ".xml".
        QTest::newRow("unset") << ""
                               << "20240131_142507_123_.xml";
    }

    void fileLandsInTheLogFolder()
    {
        QFETCH(QString, computer);
        QFETCH(QString, name);
        QTemporaryDir dir;
        testing::ManualClock clock(kWhen);
        JournalEnvironment env = testing::sampleJournalEnvironment();
        env.computerName = computer;
        // With the UTC zone, the time part of every expected name is 142507_123.
        const JournalWriter writer(dir.path(), env, FieldPasswords{}, clock, QTimeZone::utc());
        const auto path = writer.WriteJournalFile(testing::sampleJournalFields(),
                                                  testing::sampleJournalVersions());
        QVERIFY(path.ok());
        // Comparing absolute paths shows that the file's parent folder is exactly the writer's log
        // folder, whatever the computer name held.
        QCOMPARE(QFileInfo(path.value()).absolutePath(), QDir(writer.logFolder()).absolutePath());
        QCOMPARE(QFileInfo(path.value()).fileName(), name);
        QVERIFY(QFile::exists(path.value()));
        // The name in the file is the one the writer was given, encrypted.
        QVERIFY(testing::readWholeFile(path.value())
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
        // An empty regular file takes the place of the program folder, so the log folder cannot be
        // created beneath it.
        QFile f(notADir);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const JournalWriter blocked(notADir, testing::sampleJournalEnvironment(), FieldPasswords{},
                                    clock);
        const auto r1 = blocked.WriteJournalFile(testing::sampleJournalFields(),
                                                 testing::sampleJournalVersions());
        QVERIFY(!r1.ok());
        // The error text has to name the journal folder, so the cause of the failure can be told
        // apart.
        QVERIFY(QString::fromStdString(r1.error()).contains(QStringLiteral("journal folder")));

        // An empty password cannot encrypt: no file is written.
        FieldPasswords pw;
        // Clearing only the user password makes encryption of the user field fail.
        pw.user.clear();
        const JournalWriter noPassword(dir.path(), testing::sampleJournalEnvironment(), pw, clock);
        QVERIFY(
            !noPassword
                 .WriteJournalFile(testing::sampleJournalFields(), testing::sampleJournalVersions())
                 .ok());
        // After the failed write, the log folder holds no file at all, partial or otherwise.
        QVERIFY(QDir(noPassword.logFolder()).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestJournalWriter)
#include "tst_journal_writer.moc"
