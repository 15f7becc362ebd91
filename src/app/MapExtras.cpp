/*
 * Keeps the map's three display options, reading them from an INI section when built and writing
 * them back on each change, either directly or through a SettingsWriter queue. Every aircraft
 * report goes to m_motion; the user's own reports also go to m_trail and become the reference for
 * traffic. Traffic descriptions get a TCAS tag appended, and m_tcas gets a level, computed against
 * the latest user report. Each setter does nothing when the value is unchanged; otherwise it
 * updates state, saves, then emits optionsChanged and changed. startOver, on a new sim or
 * connection, drops the user report and clears motion, TCAS levels and trail, leaving the options
 * as they are.
 */
#include "skelvane/app/MapExtras.h"

#include "Logging.h"
#include "skelvane/app/SettingsWriter.h"
#include "skelvane/flightplan/IniFile.h"

#include <chrono>
#include <cmath>

namespace skelvane::app {

namespace {

// Builds one entry per option in the map display section, with the value "1" or "0". Both save
// paths use it.
std::vector<SettingsWriter::Entry> optionEntries(const MapDisplayOptions& options)
{
    const QString section = QString::fromLatin1(kMapDisplaySection);
    std::vector<SettingsWriter::Entry> entries;
    for (const auto& [key, on] : {std::pair{kSmoothMotionKey, options.smoothMotion},
                                  std::pair{kTcasLabelsKey, options.tcasLabels},
                                  std::pair{kFlownTrailKey, options.flownTrail}}) {
        entries.push_back(
            {section, QString::fromLatin1(key), on ? QStringLiteral("1") : QStringLiteral("0")});
    }
    return entries;
}

// "1" or "0"; anything else keeps the default.
bool readFlag(const QString& file, const char* key, bool fallback)
{
    // The value is trimmed, so " 1 " counts as on; a missing key or a value such as "yes" falls
    // back.
    const QString value = flightplan::ReadIniString(file, QString::fromLatin1(kMapDisplaySection),
                                                    QString::fromLatin1(key))
                              .trimmed();
    if (value == u"1") {
        return true;
    }
    if (value == u"0") {
        return false;
    }
    return fallback;
}

} // namespace

// m_options is built from m_settingsFile, so m_settingsFile must stay declared before m_options in
// the class.
MapExtras::MapExtras(QString settingsFile, SettingsWriter* writer, QObject* parent)
    : QObject(parent)
    , m_settingsFile(std::move(settingsFile))
    , m_writer(writer)
    , m_options(readOptions(m_settingsFile))
{
    // Motion starts from the saved setting, since no setter runs during construction.
    m_motion.setEnabled(m_options.smoothMotion);
}

MapDisplayOptions MapExtras::readOptions(const QString& settingsFile)
{
    // Each key falls back on its own, so a file holding only the TCAS key keeps the other two
    // defaults.
    const MapDisplayOptions defaults;
    MapDisplayOptions options;
    options.smoothMotion = readFlag(settingsFile, kSmoothMotionKey, defaults.smoothMotion);
    options.tcasLabels = readFlag(settingsFile, kTcasLabelsKey, defaults.tcasLabels);
    options.flownTrail = readFlag(settingsFile, kFlownTrailKey, defaults.flownTrail);
    return options;
}

void MapExtras::setSmoothMotion(bool on)
{
    // An unchanged value neither saves nor signals.
    if (m_options.smoothMotion == on) {
        return;
    }
    m_options.smoothMotion = on;
    m_motion.setEnabled(on);
    save();
    emit optionsChanged();
    emit changed();
}

void MapExtras::setTcasLabels(bool on)
{
    if (m_options.tcasLabels == on) {
        return;
    }
    m_options.tcasLabels = on;
    // Turning labels off drops the stored levels; turning them on waits for the next traffic
    // reports to fill them.
    if (!on) {
        m_tcas.clear(); // the tags themselves go with each aircraft's next report
    }
    save();
    emit optionsChanged();
    emit changed();
}

void MapExtras::setFlownTrail(bool on)
{
    if (m_options.flownTrail == on) {
        return;
    }
    m_options.flownTrail = on;
    save();
    emit optionsChanged();
    emit changed();
}

void MapExtras::save()
{
    // With no file, options live only in memory and no error is reported.
    if (m_settingsFile.isEmpty()) {
        return;
    }
    // A failure is both logged and emitted as errorReported.
    const auto failed = [this](const QString& reason) {
        qCWarning(lcApp).noquote() << "map display options not saved:" << reason;
        emit errorReported(reason);
    };
    // With no writer, the file is written at once on the calling thread.
    if (!m_writer) {
        if (auto written = flightplan::WriteIniStrings(m_settingsFile, optionEntries(m_options));
            !written) {
            failed(QString::fromStdString(written.error()));
        }
        return;
    }
    // Queued behind every earlier write: the latest options are written last.
    m_writer->write(optionEntries(m_options), this, failed);
}

void MapExtras::userReport(const AircraftReport& report)
{
    m_user = report;
    m_motion.report(report.marker, report.position, report.groundSpeedKts, report.trackDeg,
                    report.at);
    m_trail.add(report.position, report.altitudeFt, report.trackDeg, report.at);
}

QString MapExtras::trafficReport(const AircraftReport& report,
                                 std::optional<AircraftReport> previous, const QString& description)
{
    m_motion.report(report.marker, report.position, report.groundSpeedKts, report.trackDeg,
                    report.at);
    // Motion is already updated at this point; without labels, or before any user report, the
    // description passes through unchanged.
    if (!m_options.tcasLabels || !m_user) {
        return description;
    }
    std::optional<double> verticalFpm;
    // A previous report from long ago (a new entry holds the zero date) says nothing of the
    // climb now.
    constexpr auto kClimbWindow = std::chrono::seconds(60);
    // The climb rate needs a previous report that is strictly earlier and at most 60 s older.
    // Example: 5000 ft then 5500 ft 30 s later gives 0.5 min and 500 / 0.5 = 1000 fpm.
    if (previous && previous->at < report.at && report.at - previous->at <= kClimbWindow &&
        std::isfinite(previous->altitudeFt)) {
        const double minutes = std::chrono::duration<double>(report.at - previous->at).count() / 60;
        verticalFpm = (report.altitudeFt - previous->altitudeFt) / minutes;
    }
    // Distance is measured from the latest user report, in nautical miles.
    const double distanceNm = core::kmToNm(core::distanceKm(
        m_user->position.lat, m_user->position.lon, report.position.lat, report.position.lon));
    const map::TcasTag tag =
        map::TcasLabels::tag(report.altitudeFt - m_user->altitudeFt, verticalFpm, distanceNm);
    // A label the traffic state empties stays empty: no tag and no colour.
    if (description.isEmpty() || tag.text.isEmpty()) {
        m_tcas.setLevel(report.marker, map::TcasLevel::Other);
        return description;
    }
    m_tcas.setLevel(report.marker, tag.level);
    // The tag goes on its own line after the description, joined with CRLF.
    return description + QStringLiteral("\r\n") + tag.text;
}

void MapExtras::simStarted()
{
    startOver();
}

void MapExtras::connectionStarted()
{
    startOver();
}

// Emits changed but not optionsChanged, since the options themselves are kept.
void MapExtras::startOver()
{
    m_user.reset();
    m_motion.clear();
    m_tcas.clear();
    m_trail.clear();
    emit changed();
}

} // namespace skelvane::app
