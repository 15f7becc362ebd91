// The order in which the program looks for the simulator, and the registry's port value.
#include "skelvane/simconnect/ConnectionPath.h"

#include <QtTest>

using namespace skelvane::simconnect;

// Registering ConnectionPath as a metatype is what lets it be a QTest data column and a QFETCH
// type; without it, addColumn<ConnectionPath> and QFETCH on it do not compile.
Q_DECLARE_METATYPE(ConnectionPath)

class TestConnectionPath : public QObject
{
    Q_OBJECT
private slots:
    void order_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<bool>("cfg");
        QTest::addColumn<bool>("dll");
        QTest::addColumn<bool>("pipe");
        QTest::addColumn<int>("registry"); // 0: no value
        // The Windows rows take the facts away one at a time, so each row shows the next step in
        // the search order: cfg, library, pipe, registry port, then default. With every fact
        // present, the cfg wins.
        QTest::addColumn<ConnectionPath>("chosen");
        using P = ConnectionPath;
        // windows, SimConnect.cfg, SimConnect.dll, pipe, registry port -> path
        QTest::newRow("windows: everything, the cfg wins")
            << true << true << true << true << 5000 << P::ConfigFile;
        // The cfg alone is enough: it is chosen even when there is no library, pipe or registry
        // port.
        QTest::newRow("windows: a remote simulator")
            << true << true << false << false << 0 << P::ConfigFile;
        QTest::newRow("windows: the library before the pipe")
            << true << false << true << true << 5000 << P::Library;
        QTest::newRow("windows: no library, the pipe")
            << true << false << false << true << 5000 << P::LocalPipe;
        QTest::newRow("windows: no pipe, the registry")
            << true << false << false << false << 5000 << P::RegistryPort;
        QTest::newRow("windows: nothing, the default")
            << true << false << false << false << 0 << P::DefaultAddress;
        // On Linux only the cfg is weighed, so it wins or the default address is used.
        QTest::newRow("linux: the cfg") << false << true << false << false << 0 << P::ConfigFile;
        QTest::newRow("linux: no cfg, the default")
            << false << false << false << false << 0 << P::DefaultAddress;
        // Linux has no library, pipe or registry; facts that say otherwise change nothing.
        QTest::newRow("linux: no cfg, whatever else")
            << false << false << true << true << 5000 << P::DefaultAddress;
    }

    void order()
    {
        QFETCH(bool, windows);
        QFETCH(bool, cfg);
        QFETCH(bool, dll);
        QFETCH(bool, pipe);
        QFETCH(int, registry);
        QFETCH(ConnectionPath, chosen);
        // registryPort is assigned only for non-zero rows, so the rows with 0 leave it as the
        // default-constructed facts have it.
        ConnectionFacts facts;
        facts.windows = windows;
        facts.configFile = cfg;
        facts.libraryLoadable = dll;
        facts.pipePresent = pipe;
        if (registry != 0) {
            // Every registry value in the table is 5000 or 0, so this narrowing cast never wraps.
            facts.registryPort = std::uint16_t(registry);
        }
        QCOMPARE(chooseConnectionPath(facts), chosen);
    }

    // Only whole decimal strings from 1 to 65535 are accepted. "0" parses, but it is still
    // refused, as are 65536, a sign, letters, trailing text and the empty string.
    void registryValue_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("port"); // 0: refused
        QTest::newRow("a port") << "500" << 500;
        QTest::newRow("the highest") << "65535" << 65535;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("too large") << "65536" << 0;
        QTest::newRow("negative") << "-1" << 0;
        QTest::newRow("not a number") << "port" << 0;
        QTest::newRow("trailing text") << "500x" << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void registryValue()
    {
        QFETCH(QString, value);
        QFETCH(int, port);
        const auto read = portFromRegistryValue(value.toStdString());
        // The port column uses 0 for refused, so an accepted value of 0 could not be written in
        // this table; the refusal of "0" is what keeps the check unambiguous.
        QCOMPARE(read.has_value(), port != 0);
        if (read) {
            QCOMPARE(int(*read), port);
        }
    }

    void labelsAreFrench()
    {
        QCOMPARE(QString::fromStdString(connectionPathLabel(ConnectionPath::LocalPipe)),
                 QStringLiteral("SimConnect (pipe locale)"));
        QCOMPARE(QString::fromStdString(connectionPathLabel(ConnectionPath::DefaultAddress)),
                 QStringLiteral("SimConnect (adresse par d\u00e9faut)"));
    }
};

// QTEST_GUILESS_MAIN gives the test a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestConnectionPath)
#include "tst_connection_path.moc"
