// The journal settings read from param.ini: the server's address, its port and the field
// passwords, each falling back to its default when absent, empty or unreadable.

#include "skelvane/journal/JournalSettings.h"

#include <QMap>
#include <QtTest>

using namespace skelvane::journal;

class TestJournalSettings : public QObject
{
    Q_OBJECT

private slots:
    void settingsFromIni()
    {
        QMap<QString, QString> ini{
            {QStringLiteral("JOURNAL/ServerHost"), QStringLiteral("journal.example.net")},
            {QStringLiteral("JOURNAL/ServerPort"), QStringLiteral("4443")},
            {QStringLiteral("JOURNAL/UserFieldPassword"), QStringLiteral("  OTHER_PW1  ")},
            {QStringLiteral("JOURNAL/SessionFieldPassword"), QStringLiteral("")},
        };
        // The lambda joins section and key with a slash to match the map's keys. It captures the
        // map by reference, so the port rewritten below is seen by the second fromIni call. A key
        // missing from the map reads as an empty QString.
        const auto read = [&](const QString& section, const QString& key) {
            return ini.value(section + QLatin1Char('/') + key);
        };
        auto s = JournalSettings::fromIni(read);
        QCOMPARE(s.serverHost, QStringLiteral("journal.example.net"));
        QCOMPARE(s.serverPort, 4443);
        // The spaces around the stored value are expected to be trimmed away.
        QCOMPARE(s.passwords.user, QStringLiteral("OTHER_PW1"));
        // The machine password has no key at all, so the default is expected.
        QCOMPARE(s.passwords.machine, QString::fromUtf16(FieldPasswords::kDefaultMachine));
        // The session password is present but empty, and that also falls back to the default.
        QCOMPARE(s.passwords.session, QString::fromUtf16(FieldPasswords::kDefaultSession));
        QVERIFY(s.caFile.isEmpty());

        ini[QStringLiteral("JOURNAL/ServerPort")] = QStringLiteral("70000");
        // 70000 is above 65535, the largest TCP port, so the port reverts to kDefaultPort instead
        // of being cut down to fit.
        QCOMPARE(JournalSettings::fromIni(read).serverPort, JournalSettings::kDefaultPort);
    }
};

QTEST_GUILESS_MAIN(TestJournalSettings)
#include "tst_journal_settings.moc"
