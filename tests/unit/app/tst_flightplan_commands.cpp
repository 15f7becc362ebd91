// The flight plan load routines and menu commands: their effects on the flags, the plan table,
// the waypoint rows, the route line and the remembered folder, on real plan files.
#include "skelvane/app/FlightPlanCommands.h"
#include "skelvane/flightplan/IniFile.h"
#include "skelvane/map/Map.h"

#include <QtTest>

#include <memory>

using namespace skelvane;
using namespace skelvane::app;

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(SKELVANE_TEST_DATA_DIR "/flightplan/") + QString::fromLatin1(name);
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList captions(const FlightPlanView& view)
{
    QStringList out;
    for (const FlightPlanRow& row : view.rows) {
        out << row.caption;
    }
    return out;
}

QStringList altitudes(const FlightPlanView& view)
{
    QStringList out;
    for (const FlightPlanRow& row : view.rows) {
        out << row.altitudeText;
    }
    return out;
}

// Reads on the calling thread, at once: the load's outcome is applied before the call returns.
void readAtOnce(std::function<PlanReadOutcome()> work, std::function<void(PlanReadOutcome)> done)
{
    done(work());
}

} // namespace

// Each slot builds a fresh FlightPlanCommands over the table, map and paths that init prepares.
// The scheduler handed to it only records each delayed task in m_scheduled, so a test can check
// the delay asked for and then run the task itself, at the moment it chooses.
class TestFlightPlanCommands : public QObject
{
    Q_OBJECT
private:
    // One recorded call to the scheduler: the delay that FlightPlanCommands asked for, and the
    // task that the test later runs by hand.
    struct Scheduled
    {
        std::chrono::milliseconds delay;
        std::function<void()> task;
    };

    // Temporary tree holding program/param.ini, the plans folder and a LocalState folder; every
    // path in m_paths points inside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    FlightPlanPaths m_paths;
    QString m_plans; // a folder of plan files the user picks from
    // The plan table that the commands fill; tests check it directly, next to the view and the map
    // line.
    flightplan::FlightPlanTable m_table;
    std::unique_ptr<map::Map> m_map;
    std::vector<Scheduled> m_scheduled;
    // Rebuilt by each call to commands(); line() and the verify helpers read it, so they need
    // commands() to have been called first.
    std::unique_ptr<FlightPlanCommands> m_commands;

    // Replaces any earlier instance. With the default readAtOnce, a load is applied before
    // flightPlanChosen returns; passing {} hands over an empty runner, which readsOnTheThreadPool
    // uses to get the default one.
    FlightPlanCommands& commands(PlanReadRunner runner = readAtOnce)
    {
        m_commands = std::make_unique<FlightPlanCommands>(
            m_table, *m_map, m_paths, std::move(runner),
            [this](std::chrono::milliseconds delay, std::function<void()> task) {
                m_scheduled.push_back({delay, std::move(task)});
            });
        return *m_commands;
    }

    // Looks the route line up by the id that the commands report. verifyNothingShown also goes
    // through here, so the line is expected to exist even when no plan is loaded.
    const map::Line& line() const
    {
        const map::Line* l = m_map->line(m_commands->FlightPlanLine());
        Q_ASSERT(l);
        return *l;
    }

    // The remembered plan folder, kept under [GENERAL] PATHFP of the settings file; tests compare
    // it with a native-separator folder ending in a separator.
    QString settingsPathfp() const
    {
        return flightplan::ReadIniString(m_paths.settingsFile, u"GENERAL"_qs, u"PATHFP"_qs);
    }

    // The waypoint list and the line show the table, row by row and point by point.
    void verifyShownPlan(qsizetype waypoints)
    {
        const FlightPlanView& view = m_commands->view();
        QCOMPARE(m_table.size(), waypoints);
        QCOMPARE(view.rows.size(), waypoints);
        QVERIFY(view.listVisible);
        QVERIFY(view.panelVisible);
        QVERIFY(line().visible);
        // Every shown plan is expected to use this style: weight 2, solid pen, colour (170,0,170),
        // and not geodesic.
        QCOMPARE(line().weight, 2);
        QCOMPARE(line().penStyle, map::PenStyle::Solid);
        QCOMPARE(line().color, QColor(170, 0, 170));
        QVERIFY(!line().geodesic);
        QCOMPARE(qsizetype(line().points.size()), waypoints);
        for (qsizetype i = 0; i < waypoints; ++i) {
            // Point i must be row i's latitude and longitude, in table order, and every row of a
            // fresh load starts with the waypoint image.
            QCOMPARE(line().points[i], (core::GeoPoint{m_table[i].Clati, m_table[i].CLongi}));
            QCOMPARE(view.rows[i].imageIndex, kRowImageWaypoint);
        }
    }

    // An empty or failed load must leave all of these at once: no table, no rows, list and panel
    // hidden, and the line hidden with no points.
    void verifyNothingShown()
    {
        QVERIFY(m_table.isEmpty());
        QVERIFY(m_commands->view().rows.isEmpty());
        QVERIFY(!m_commands->view().listVisible);
        QVERIFY(!m_commands->view().panelVisible);
        QVERIFY(!line().visible);
        QVERIFY(line().points.empty());
    }

private slots:
    void init();
    void cleanup();
    void paths_data();
    void paths();
    void plnFileIsShownAndItsFolderRemembered();
    void fltFileReadsTheGivenFile();
    void customFlightCaptions();
    void customFlightSkippedWhileLoaded();
    void defaultCommandReloadsOverAPlnPlan();
    void planWithoutWaypointsHidesTheList_data();
    void planWithoutWaypointsHidesTheList();
    void chooseDialogAndCancel();
    void staleRememberedFolderIsIgnored();
    void gpsPlanLoadsAfterTheSaveWentOut();
    void gpsPlanWithoutLocalStateSaysWhatToSet();
    void gpsPlanLoadsOnceForTheLatestRequest();
    void readErrorsAreReported();
    void settingsWriteFailureStillShowsThePlan();
    void simulatorStopAndStart();
    void telemetryRowImages();
    void rowStyles_data();
    void rowStyles();
    void readsOnTheThreadPool();
    void planReadElsewhereShownAsAFilePlan();
};

// The settings file names the temporary LocalState folder, so flightPlanPaths takes it from the
// settings, and the empty environment keeps the machine's own variables out. The plan files are
// copied under names whose extensions mix upper and lower case.
void TestFlightPlanCommands::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QDir root(m_dir->path());
    QVERIFY(root.mkpath(u"program"_qs));
    QVERIFY(root.mkpath(u"plans"_qs));
    QVERIFY(root.mkpath(u"LocalState/MISSIONS/Custom/CustomFlight"_qs));
    m_plans = root.filePath(u"plans"_qs);
    const QString localState = root.filePath(u"LocalState"_qs);

    const QString settings = root.filePath(u"program/param.ini"_qs);
    // Written before flightPlanPaths runs, since the paths are derived from this setting.
    QVERIFY(
        flightplan::WriteIniString(settings, u"SIMULATOR"_qs, u"LocalState"_qs, localState).ok());
    m_paths = flightPlanPaths(root.filePath(u"program"_qs), QProcessEnvironment());
    QCOMPARE(m_paths.customFlightFile,
             localState + u"/MISSIONS/Custom/CustomFlight/CustomFlight.FLT"_qs);

    QVERIFY(QFile::copy(fixture("CustomFlight.FLT"), m_paths.customFlightFile));
    QVERIFY(QFile::copy(fixture("MSFS_EDXW_EDDH.pln"), m_plans + u"/EDXW EDDH.pln"_qs));
    QVERIFY(QFile::copy(fixture("active-only.flt"), m_plans + u"/Trip.FLT"_qs));
    QVERIFY(QFile::copy(fixture("no-waypoints.pln"), m_plans + u"/empty.PLN"_qs));
    QVERIFY(QFile::copy(fixture("bad-coordinate.flt"), m_plans + u"/bad.flt"_qs));

    // QTest reuses one object for every slot, so member state from the previous slot is cleared
    // here.
    m_table.clear();
    m_map = std::make_unique<map::Map>();
    m_scheduled.clear();
}

void TestFlightPlanCommands::cleanup()
{
    // Released in this order: the commands, which were built over the map, then the map, then the
    // folder.
    m_commands.reset();
    m_map.reset();
    m_dir.reset();
}

// Columns: settings file bytes (empty means no file is written), LOCALAPPDATA and APPDATA (empty
// means unset), folders to create, and the expected LocalState folder and source.
void TestFlightPlanCommands::paths_data()
{
    // "@" stands for the test's temporary folder; `folders` are made under it first.
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("localAppData");
    QTest::addColumn<QString>("appData");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("localState");
    QTest::addColumn<LocalStateSource>("source");
    const QString usual = u"/Packages/Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalState"_qs;
    const QString other = u"/Packages/Microsoft.FlightSimulator_1a2b3c4d5e6f7/LocalState"_qs;
    const QString steam = u"/Microsoft Flight Simulator"_qs;
    // Both candidates exist on disk; the package folder under LOCALAPPDATA is preferred to the one
    // under APPDATA.
    QTest::newRow("Store folder on disk")
        << QByteArray() << u"@/Local"_qs << u"@/Roaming"_qs
        << QStringList{u"@/Local"_qs + usual, u"@/Roaming"_qs + steam} << u"@/Local"_qs + usual
        << LocalStateSource::Store;
    // A package folder with a different suffix is still found, so the lookup does not depend on
    // one exact package name.
    QTest::newRow("Store folder of another publisher id")
        << QByteArray() << u"@/Local"_qs << QString() << QStringList{u"@/Local"_qs + other}
        << u"@/Local"_qs + other << LocalStateSource::Store;
    // Packages exists but holds no matching package, so the APPDATA folder is taken.
    QTest::newRow("Steam folder when the Store's is absent")
        << QByteArray() << u"@/Local"_qs << u"@/Roaming"_qs
        << QStringList{u"@/Local/Packages"_qs, u"@/Roaming"_qs + steam} << u"@/Roaming"_qs + steam
        << LocalStateSource::Steam;
    // Nothing exists on disk, yet a path is still formed from LOCALAPPDATA with the usual package
    // name, and the source is NotFound.
    QTest::newRow("neither found: the Store's usual folder")
        << QByteArray() << u"@/Local"_qs << u"@/Roaming"_qs << QStringList()
        << u"@/Local"_qs + usual << LocalStateSource::NotFound;
    // Without LOCALAPPDATA no path is formed at all, even though APPDATA is set.
    QTest::newRow("only APPDATA, nothing found")
        << QByteArray() << QString() << u"@/Roaming"_qs << QStringList() << QString()
        << LocalStateSource::NotFound;
#ifdef Q_OS_WIN
    // Backslashes from the environment come back as forward slashes in the folder.
    QTest::newRow("Windows separators")
        << QByteArray() << u"C:\\Users\\p\\AppData\\Local"_qs << QString() << QStringList()
        << u"C:/Users/p/AppData/Local"_qs + usual << LocalStateSource::NotFound;
#endif
    // The setting beats an existing package folder, and its trailing slash is dropped.
    QTest::newRow("the setting wins")
        << QByteArray("[SIMULATOR]\r\nLocalState=/srv/msfs/LocalState/\r\n") << u"@/Local"_qs
        << QString() << QStringList{u"@/Local"_qs + usual} << u"/srv/msfs/LocalState"_qs
        << LocalStateSource::Settings;
    // A settings file without a [SIMULATOR] section and an empty environment give no folder and
    // the Unknown source.
    QTest::newRow("neither") << QByteArray("[GENERAL]\r\nPATHFP=/x/\r\n") << QString() << QString()
                             << QStringList() << QString() << LocalStateSource::Unknown;
}

void TestFlightPlanCommands::paths()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, localAppData);
    QFETCH(QString, appData);
    QFETCH(QStringList, folders);
    QFETCH(QString, localState);
    QFETCH(LocalStateSource, source);
    const QString root = m_dir->path();
    // Takes the text by value, so the row's own string keeps its '@'.
    const auto rooted = [&root](QString text) { return text.replace(u'@', root); };
    for (const QString& folder : std::as_const(folders)) {
        QVERIFY(QDir().mkpath(rooted(folder)));
    }
    // Uses a program folder apart from the one in init, so init's param.ini plays no part here.
    const QString program = m_dir->filePath(u"elsewhere"_qs);
    QVERIFY(QDir().mkpath(program));
    if (!settings.isEmpty()) {
        QFile file(program + u"/param.ini"_qs);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    // Only the variables that the row names are set; the machine's real LOCALAPPDATA and APPDATA
    // never reach flightPlanPaths.
    QProcessEnvironment environment;
    if (!localAppData.isEmpty()) {
        environment.insert(u"LOCALAPPDATA"_qs, rooted(localAppData));
    }
    if (!appData.isEmpty()) {
        environment.insert(u"APPDATA"_qs, rooted(appData));
    }
    const FlightPlanPaths paths = flightPlanPaths(program, environment);
    QCOMPARE(paths.settingsFile, program + u"/param.ini"_qs);
    QCOMPARE(paths.localStateFolder, rooted(localState));
    QCOMPARE(paths.localStateSource, source);
    // Both derived files are empty exactly when no folder is known; otherwise the custom flight
    // file and X.FLT sit under it.
    if (localState.isEmpty()) {
        QVERIFY(paths.customFlightFile.isEmpty() && paths.gpsCommandFile.isEmpty());
    } else {
        QCOMPARE(paths.customFlightFile,
                 rooted(localState) + u"/MISSIONS/Custom/CustomFlight/CustomFlight.FLT"_qs);
        QCOMPARE(paths.gpsCommandFile, rooted(localState) + u"/X.FLT"_qs);
    }
    // The journal list names the folder taken, or says that none was found.
    const QString line = localStateJournalLine(paths);
    // Store and Steam lines quote the native path and the source word, NotFound says the folder is
    // missing, and the Settings and Unknown sources add no line.
    switch (source) {
    case LocalStateSource::Store:
    case LocalStateSource::Steam:
        QVERIFY2(line.contains(QDir::toNativeSeparators(rooted(localState))), qPrintable(line));
        QVERIFY(line.contains(source == LocalStateSource::Store ? u"Store"_qs : u"Steam"_qs));
        break;
    case LocalStateSource::NotFound:
        QVERIFY2(line.contains(u"introuvable"_qs), qPrintable(line));
        break;
    case LocalStateSource::Settings:
    case LocalStateSource::Unknown:
        QVERIFY(line.isEmpty());
        break;
    }
}

void TestFlightPlanCommands::plnFileIsShownAndItsFolderRemembered()
{
    FlightPlanCommands& c = commands();
    QSignalSpy changed(&c, &FlightPlanCommands::viewChanged);
    // A .pln chosen from the plans folder gives 10 rows. Each caption starts with a blank,
    // altitudes end in "ft", and PATHFP becomes that folder with a trailing separator.
    c.flightPlanChosen(m_plans + u"/EDXW EDDH.pln"_qs);
    verifyShownPlan(10);
    QVERIFY(c.flags().FlightPlanLoaded);
    QVERIFY(!changed.isEmpty());
    QCOMPARE(captions(c.view()).first(3), (QStringList{u" EDXW"_qs, u" BOGMU"_qs, u" DH621"_qs}));
    QCOMPARE(altitudes(c.view()).first(3), (QStringList{u"35ft"_qs, u"5000ft"_qs, u"4000ft"_qs}));
    QCOMPARE(altitudes(c.view()).last(), u"50ft"_qs);
    QCOMPARE(settingsPathfp(), QDir::toNativeSeparators(m_plans + u'/'));
    // The simulator setting of the same file is kept.
    QVERIFY(!flightplan::ReadIniString(m_paths.settingsFile, u"SIMULATOR"_qs, u"LocalState"_qs)
                 .isEmpty());
}

void TestFlightPlanCommands::fltFileReadsTheGivenFile()
{
    FlightPlanCommands& c = commands();
    // The .FLT extension is upper case here and is still read as an FLT plan.
    c.flightPlanChosen(m_plans + u"/Trip.FLT"_qs);
    // Trip.FLT holds LFLL to LFLY, not the custom flight's LSGG to LSZH.
    verifyShownPlan(2);
    QCOMPARE(captions(c.view()), (QStringList{u" LFLL"_qs, u" LFLY"_qs}));
    QCOMPARE(altitudes(c.view()), (QStringList{u"821ft"_qs, u"659ft"_qs}));
    QCOMPARE(settingsPathfp(), QDir::toNativeSeparators(m_plans + u'/'));

    // The file rule captions a record without ICAO with a single blank.
    QVERIFY(QFile::copy(fixture("CustomFlight.FLT"), m_plans + u"/custom copy.flt"_qs));
    c.LoadFlightPlanFile(m_plans + u"/custom copy.flt"_qs);
    // Read as a chosen file, the custom flight fixture gives blank captions for rows 3 and 4,
    // where LoadCustomFlightPlan gives " TOC" and " ---------".
    QCOMPARE(captions(c.view()),
             (QStringList{u" LSGG"_qs, u" PAS"_qs, u" "_qs, u" "_qs, u" LSZH"_qs}));
    QCOMPARE(altitudes(c.view())[3], u"-12ft"_qs);
}

void TestFlightPlanCommands::customFlightCaptions()
{
    // Captured before the load, to show that a custom flight load leaves the settings file
    // untouched, PATHFP included.
    const QByteArray settingsBefore = readBytes(m_paths.settingsFile);
    FlightPlanCommands& c = commands();
    c.LoadCustomFlightPlan();
    verifyShownPlan(5);
    QVERIFY(c.flags().FlightPlanLoaded);
    QCOMPARE(captions(c.view()),
             (QStringList{u" LSGG"_qs, u" PAS"_qs, u" TOC"_qs, u" ---------"_qs, u" LSZH"_qs}));
    QCOMPARE(altitudes(c.view()),
             (QStringList{u"1411ft"_qs, u"11000ft"_qs, u"11000ft"_qs, u"-12ft"_qs, u"1416ft"_qs}));
    // The fourth point carries negative coordinates, and its altitude shows as "-12ft", so
    // negative values pass through unchanged.
    QCOMPARE(line().points[3], (core::GeoPoint{-0.5, -0.75}));
    QCOMPARE(readBytes(m_paths.settingsFile), settingsBefore); // not written
}

void TestFlightPlanCommands::customFlightSkippedWhileLoaded()
{
    FlightPlanCommands& c = commands();
    c.LoadCustomFlightPlan();
    const QStringList before = captions(c.view());
    // The simulator writes another flight: nothing changes while the flag is set.
    QVERIFY(QFile::remove(m_paths.customFlightFile));
    QVERIFY(QFile::copy(fixture("active-only.flt"), m_paths.customFlightFile));
    // FlightPlanLoaded is still set from the first call, so this call reads nothing: the table
    // keeps its 5 rows.
    c.LoadCustomFlightPlan();
    QCOMPARE(captions(c.view()), before);
    QCOMPARE(m_table.size(), 5);
    QVERIFY(line().visible);
}

void TestFlightPlanCommands::defaultCommandReloadsOverAPlnPlan()
{
    FlightPlanCommands& c = commands();
    c.flightPlanChosen(m_plans + u"/EDXW EDDH.pln"_qs);
    // Set here so the test can see loadDefaultFlightPlan clear it.
    c.setLastGpsPrevWaypoint(u"BOGMU"_qs);
    c.LoadCustomFlightPlan(); // a user-aircraft update: the .pln plan stays
    QCOMPARE(m_table.size(), 10);
    // Unlike LoadCustomFlightPlan, this reloads the custom flight despite the flag: 10 rows become
    // 5.
    c.loadDefaultFlightPlan();
    verifyShownPlan(5);
    QCOMPARE(captions(c.view()).first(), u" LSGG"_qs);
    QVERIFY(c.flags().FlightPlanLoaded);
    QVERIFY(c.flags().LastGpsPrevWaypoint.isEmpty());
}

void TestFlightPlanCommands::planWithoutWaypointsHidesTheList_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("a .pln without ATCWaypoint") << u"empty.PLN"_qs;
    QTest::newRow("another extension") << u"EDXW EDDH.xml"_qs;
    QTest::newRow("a missing file") << u"gone.flt"_qs;
}

void TestFlightPlanCommands::planWithoutWaypointsHidesTheList()
{
    QFETCH(QString, file);
    // Made in every row, so the "another extension" row has a real file full of waypoints that is
    // refused only for its extension.
    QVERIFY(QFile::copy(m_plans + u"/EDXW EDDH.pln"_qs, m_plans + u"/EDXW EDDH.xml"_qs));
    FlightPlanCommands& c = commands();
    // A plan is shown first, and PATHFP is set afterwards, so the test can see that a failed
    // choice clears the display and leaves PATHFP as it was.
    c.flightPlanChosen(m_plans + u"/Trip.FLT"_qs);
    QVERIFY(flightplan::WriteIniString(m_paths.settingsFile, u"GENERAL"_qs, u"PATHFP"_qs,
                                       u"/before/"_qs)
                .ok());
    c.flightPlanChosen(m_plans + u'/' + file);
    verifyNothingShown();
    QCOMPARE(settingsPathfp(), u"/before/"_qs);
    // The flag stays set: automatic loads are skipped until a reset.
    QVERIFY(c.flags().FlightPlanLoaded);
    // With the flag still set, the automatic load is skipped and nothing reappears.
    c.LoadCustomFlightPlan();
    verifyNothingShown();
}

void TestFlightPlanCommands::chooseDialogAndCancel()
{
    QVERIFY(flightplan::WriteIniString(m_paths.settingsFile, u"GENERAL"_qs, u"PATHFP"_qs,
                                       QDir::toNativeSeparators(m_plans + u'/'))
                .ok());
    FlightPlanCommands& c = commands();
    QSignalSpy saveAsked(&c, &FlightPlanCommands::flightSaveRequested);
    // Opening the chooser also asks for a flight save: the flag is set and flightSaveRequested is
    // emitted once. The initial folder comes from PATHFP.
    const PlanDialogRequest request = c.chooseFlightPlan();
    QCOMPARE(request.initialFolder, QDir::toNativeSeparators(m_plans + u'/'));
    QCOMPARE(request.title, u"Select MSFS2020 Flight Plan"_qs);
    QCOMPARE(request.filters, (QStringList{u"Plans de vol compatibles MSFS2020 (*.pln *.flt)"_qs,
                                           u"Plan de vol MSFS2020 (*.flt)"_qs,
                                           u"Plans de vol Simbrief (*.pln)"_qs}));
    QVERIFY(c.flags().FlightSaveRequested);
    QCOMPARE(saveAsked.size(), 1);

    // An empty path means the dialog was cancelled: the flag is cleared and nothing is loaded.
    c.flightPlanChosen(QString()); // cancelled
    QVERIFY(!c.flags().FlightPlanLoaded);
    QVERIFY(m_table.isEmpty());
    QVERIFY(c.flags().FlightSaveRequested);
    // "Charger un plan de vol ..." does not wait for the save: nothing is loaded after it.
    QVERIFY(c.takeFlightSaveRequest());
    QVERIFY(!c.flags().FlightSaveRequested);
    QVERIFY(!c.takeFlightSaveRequest());
    // No GPS load is pending, so the sent save schedules nothing.
    c.flightSaveSent();
    QVERIFY(m_scheduled.empty());
}

void TestFlightPlanCommands::staleRememberedFolderIsIgnored()
{
    QVERIFY(flightplan::WriteIniString(m_paths.settingsFile, u"GENERAL"_qs, u"PATHFP"_qs,
                                       m_dir->filePath(u"deleted/"_qs))
                .ok());
    // PATHFP names a folder that does not exist, so the dialog opens with no initial folder.
    QCOMPARE(commands().chooseFlightPlan().initialFolder, QString());
}

void TestFlightPlanCommands::gpsPlanLoadsAfterTheSaveWentOut()
{
    FlightPlanCommands& c = commands();
    c.setLastGpsPrevWaypoint(u"PAS"_qs);
    // Only asks for a save; the read waits until flightSaveSent, then 2000 ms more for the
    // simulator to write X.FLT.
    c.loadGpsFlightPlan();
    QVERIFY(c.flags().FlightSaveRequested);
    QVERIFY(m_scheduled.empty()); // nothing waits before the request has gone out
    QVERIFY(!c.flags().FlightPlanLoaded);

    // The next user-aircraft update sends the save; the simulator then writes X.FLT.
    QVERIFY(c.takeFlightSaveRequest());
    c.flightSaveSent();
    QCOMPARE(m_scheduled.size(), 1u);
    QCOMPARE(m_scheduled[0].delay, std::chrono::milliseconds(2000));
    QVERIFY(m_table.isEmpty());
    // Copied only after the task is scheduled, so the file must be read when the task runs, not
    // when it is scheduled.
    QVERIFY(QFile::copy(fixture("active-only.flt"), m_paths.gpsCommandFile));

    m_scheduled[0].task();
    verifyShownPlan(2);
    QCOMPARE(captions(c.view()), (QStringList{u" LFLL"_qs, u" LFLY"_qs}));
    QVERIFY(c.flags().FlightPlanLoaded);
    QVERIFY(c.flags().LastGpsPrevWaypoint.isEmpty());
    // A GPS load remembers the LocalState folder as PATHFP and clears LastGpsPrevWaypoint.
    QCOMPARE(settingsPathfp(), QDir::toNativeSeparators(m_paths.localStateFolder + u'/'));
}

void TestFlightPlanCommands::gpsPlanWithoutLocalStateSaysWhatToSet()
{
    // Cleared before commands() builds the object from m_paths.
    m_paths.gpsCommandFile.clear(); // no simulator folder found or named
    FlightPlanCommands& c = commands();
    QSignalSpy errors(&c, &FlightPlanCommands::errorReported);
    c.loadGpsFlightPlan();
    QVERIFY(c.takeFlightSaveRequest());
    c.flightSaveSent();
    QCOMPARE(m_scheduled.size(), 1u);
    m_scheduled[0].task();
    // The missing folder is reported once, when the delayed task runs, naming the settings file
    // where it must be set.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0][0].toString(),
             u"Dossier LocalState du simulateur inconnu : indiquez LocalState dans la section "
             u"[SIMULATOR] de "_qs +
                 m_paths.settingsFile);
    verifyNothingShown();
}

void TestFlightPlanCommands::gpsPlanLoadsOnceForTheLatestRequest()
{
    FlightPlanCommands& c = commands();
    c.loadGpsFlightPlan();
    QVERIFY(c.takeFlightSaveRequest());
    c.flightSaveSent();
    // A second request before the first task runs: two tasks are queued, and only the latest may
    // load.
    c.loadGpsFlightPlan(); // pressed again before the first load
    QVERIFY(c.takeFlightSaveRequest());
    c.flightSaveSent();
    QCOMPARE(m_scheduled.size(), 2u);
    QVERIFY(QFile::copy(fixture("CustomFlight.FLT"), m_paths.gpsCommandFile));

    // The first task sees a newer request and does nothing, even though X.FLT already exists.
    m_scheduled[0].task(); // the first request's wait ends: superseded
    QVERIFY(!c.flags().FlightPlanLoaded);
    QVERIFY(m_table.isEmpty());
    m_scheduled[1].task();
    verifyShownPlan(5);
    // With no GPS request pending, a sent save adds no task, so the count stays at 2.
    c.flightSaveSent(); // a later save without a GPS request schedules nothing
    QCOMPARE(m_scheduled.size(), 2u);
}

void TestFlightPlanCommands::readErrorsAreReported()
{
    FlightPlanCommands& c = commands();
    QSignalSpy errors(&c, &FlightPlanCommands::errorReported);
    // A waypoint that does not convert makes the whole read fail, with one error naming that
    // waypoint.
    c.flightPlanChosen(m_plans + u"/bad.flt"_qs);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0][0].toString().contains(u"NICE1"), qPrintable(errors[0][0].toString()));
    // A waypoint that does not convert shows no plan cut short: nothing was on show, nothing is.
    verifyNothingShown();

    // A plan on show stays, list, line and table alike.
    c.flightPlanChosen(m_plans + u"/EDXW EDDH.pln"_qs);
    verifyShownPlan(10);
    const QStringList shown = captions(c.view());
    // The bad read fails again, and the plan on show stays: error count 2, same captions, EDXW
    // still first.
    c.flightPlanChosen(m_plans + u"/bad.flt"_qs);
    QCOMPARE(errors.size(), 2);
    QVERIFY(errors[1][0].toString().contains(u"NICE1"));
    verifyShownPlan(10);
    QCOMPARE(captions(c.view()), shown);
    QCOMPARE(m_table.front().ICAO, u"EDXW"_qs);

    // A truncated XML document; its error names the file.
    QFile broken(m_plans + u"/broken.pln"_qs);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("<SimBase.Document><FlightPlan.FlightPlan>");
    broken.close();
    c.flightPlanChosen(broken.fileName());
    QCOMPARE(errors.size(), 3);
    QVERIFY(errors[2][0].toString().contains(u"broken.pln"));
    // Unlike the bad waypoint, this failure clears the plan that was on show.
    verifyNothingShown();

    // A missing custom flight file is no error.
    QVERIFY(QFile::remove(m_paths.customFlightFile));
    // The custom flight file is gone: no error is added (count stays 3), and nothing is shown.
    c.loadDefaultFlightPlan();
    QCOMPARE(errors.size(), 3);
    verifyNothingShown();
}

void TestFlightPlanCommands::settingsWriteFailureStillShowsThePlan()
{
    // A file under a folder that does not exist, so remembering PATHFP fails.
    m_paths.settingsFile = m_dir->filePath(u"no/such/folder/param.ini"_qs);
    FlightPlanCommands& c = commands();
    QSignalSpy errors(&c, &FlightPlanCommands::errorReported);
    c.flightPlanChosen(m_plans + u"/EDXW EDDH.pln"_qs);
    // The failed write is reported once, naming the settings file, yet the plan is still shown
    // with its 10 rows.
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors[0][0].toString().contains(m_paths.settingsFile));
    verifyShownPlan(10);
}

void TestFlightPlanCommands::simulatorStopAndStart()
{
    FlightPlanCommands& c = commands();
    c.flightPlanChosen(m_plans + u"/EDXW EDDH.pln"_qs);
    // A stop clears the flag and the display, so the next start can load the custom flight again.
    c.simStopped();
    QVERIFY(!c.flags().FlightPlanLoaded);
    verifyNothingShown();
    c.simStarted(); // the simulator wrote the new flight's custom flight file
    verifyShownPlan(5);
    QVERIFY(c.flags().FlightPlanLoaded);
    QCOMPARE(captions(c.view()).first(), u" LSGG"_qs);
}

void TestFlightPlanCommands::telemetryRowImages()
{
    FlightPlanCommands& c = commands();
    c.LoadCustomFlightPlan();
    // Created after the load, so the load's own signals are not counted.
    QSignalSpy changed(&c, &FlightPlanCommands::viewChanged);
    c.setRowImage(1, kRowImagePrevious);
    c.setRowImage(2, kRowImageNext);
    c.setRowImage(1, kRowImagePrevious); // unchanged: no signal
    c.setRowImage(5, kRowImageNext);     // past the last row: ignored
    c.setRowImage(-1, kRowImageNext);
    // Only the two real changes emit: a repeated value and the indexes 5 and -1 (the table has 5
    // rows) are ignored.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(c.view().rows[1].imageIndex, kRowImagePrevious);
    QCOMPARE(c.view().rows[2].imageIndex, kRowImageNext);
    // A new load starts every row at image 0 again.
    c.loadDefaultFlightPlan();
    verifyShownPlan(5);
}

// Each row pairs a row image index with the text colour, bold flag and background that
// flightPlanRowStyle must return. "next" and "previous" share the bold, (69,69,69) style.
void TestFlightPlanCommands::rowStyles_data()
{
    QTest::addColumn<int>("image");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("background");
    QTest::newRow("next") << 9 << QColor(255, 255, 0) << true << QColor(69, 69, 69);
    QTest::newRow("previous") << 11 << QColor(255, 0, 0) << true << QColor(69, 69, 69);
    QTest::newRow("after the previous") << 10 << QColor(0, 0, 0) << false << QColor(210, 210, 255);
    QTest::newRow("waypoint") << 0 << QColor(0, 0, 0) << false << QColor(210, 210, 255);
}

void TestFlightPlanCommands::rowStyles()
{
    QFETCH(int, image);
    const FlightPlanRowStyle style = flightPlanRowStyle(image);
    // QTEST compares against the current row's column by name, so only the image needs QFETCH.
    QTEST(style.text, "text");
    QTEST(style.bold, "bold");
    QTEST(style.background, "background");
}

void TestFlightPlanCommands::readsOnTheThreadPool()
{
    // With the default runner, reads run on the global QThreadPool and their results come back
    // later.
    FlightPlanCommands& c = commands({}); // the default runner
    QSignalSpy finished(&c, &FlightPlanCommands::loadFinished);
    c.flightPlanChosen(m_plans + u"/EDXW EDDH.pln"_qs);
    // The load has begun: flag set, table emptied, line hidden; the rest comes back later.
    QVERIFY(c.flags().FlightPlanLoaded);
    QVERIFY(c.isLoading());
    QVERIFY(m_table.isEmpty());
    QVERIFY(finished.wait(10000));
    verifyShownPlan(10);

    // A load that a later one replaced is never shown, whichever ends first.
    c.flightPlanChosen(m_plans + u"/EDXW EDDH.pln"_qs);
    c.flightPlanChosen(m_plans + u"/Trip.FLT"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(!c.isLoading(), 10000);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);
    // Gives any late queued result time to arrive, so a stale apply would show up in the checks
    // below.
    QTest::qWait(50); // let a stale result arrive if one were to be applied
    QCOMPARE(finished.size(), 2);
    verifyShownPlan(2);

    // A stop while a read is under way drops its result.
    c.flightPlanChosen(m_plans + u"/EDXW EDDH.pln"_qs);
    // Stopping while the read runs must drop its result once it comes back.
    c.simStopped();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    QTest::qWait(50);
    verifyNothingShown();
}

void TestFlightPlanCommands::planReadElsewhereShownAsAFilePlan()
{
    // File reads held back until the test lets them end.
    std::vector<std::function<void()>> held;
    // This runner holds each read, so it completes only when the test calls the stored entry.
    FlightPlanCommands& c = commands(
        [&held](std::function<PlanReadOutcome()> work, std::function<void(PlanReadOutcome)> done) {
            held.push_back([work, done] { done(work()); });
        });
    c.flightPlanChosen(m_plans + u"/EDXW EDDH.pln"_qs);
    QVERIFY(c.isLoading());
    c.loadGpsFlightPlan(); // waits for its flight save
    c.setLastGpsPrevWaypoint(u"PAS"_qs);
    // Recorded so the test can check that showReadPlan counts as a user load.
    const std::uint64_t loads = c.userLoadCount();

    // Three hand-built rows; altitudes 0, 1000 and 2000 come from 1000 * i.
    flightplan::FlightPlanTable table(3);
    const char* idents[] = {"LFLL", "MOLUS", "EGLL"};
    for (qsizetype i = 0; i < 3; ++i) {
        table[i].ICAO = QString::fromLatin1(idents[i]);
        table[i].Clati = 45.0 + double(i);
        table[i].CLongi = 5.0 - double(i);
        table[i].CAlti = 1000 * int(i);
    }
    QSignalSpy finished(&c, &FlightPlanCommands::loadFinished);
    c.showReadPlan({table,
                    {QString(), u"\u2197"_qs, QString()},
                    {u"d\u00e9part"_qs, u"SID MOLU5N"_qs, u"arriv\u00e9e"_qs},
                    u"AFR1234"_qs});
    // Applied at once, not through the runner: finished is emitted before the call returns and no
    // load is left running.
    QCOMPARE(finished.size(), 1);
    QVERIFY(!c.isLoading());
    QVERIFY(c.userLoadCount() > loads);
    verifyShownPlan(3);
    QCOMPARE(captions(c.view()), (QStringList{u" LFLL"_qs, u" MOLUS \u2197"_qs, u" EGLL"_qs}));
    QCOMPARE(altitudes(c.view()), (QStringList{u"0ft"_qs, u"1000ft"_qs, u"2000ft"_qs}));
    QCOMPARE(c.view().rows[1].detail, u"SID MOLU5N"_qs);
    QCOMPARE(c.view().header, u"AFR1234"_qs);
    QVERIFY(c.flags().FlightPlanLoaded);
    QVERIFY(c.flags().LastGpsPrevWaypoint.isEmpty());
    // Not a file: no folder to remember.
    QVERIFY(settingsPathfp().isEmpty());

    // The file read that was under way ends: it was replaced, nothing changes.
    for (const auto& end : held) {
        end();
    }
    verifyShownPlan(3);
    QCOMPARE(c.view().header, u"AFR1234"_qs);
    // Nor does the GPS request that was waiting load anything once its save goes out.
    QVERIFY(c.takeFlightSaveRequest());
    c.flightSaveSent();
    QVERIFY(m_scheduled.empty());

    // A file's plan afterwards has neither header nor tooltips; an empty plan hides the list.
    c.flightPlanChosen(m_plans + u"/Trip.FLT"_qs);
    // The read that the Trip choice just queued; it clears the header and the row details.
    held.back()();
    verifyShownPlan(2);
    QVERIFY(c.view().header.isEmpty());
    QVERIFY(c.view().rows[0].detail.isEmpty());
    // An empty outcome counts as a plan without waypoints and hides everything.
    c.showReadPlan({});
    verifyNothingShown();
    QVERIFY(c.view().header.isEmpty());
}

// Runs a QCoreApplication without GUI; its event loop lets QSignalSpy::wait and QTRY_* receive
// queued results from the thread pool.
QTEST_GUILESS_MAIN(TestFlightPlanCommands)
#include "tst_flightplan_commands.moc"
