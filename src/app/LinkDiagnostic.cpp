/*
 * Keeps a running picture of the SimConnect link and turns it into a text report written to a
 * file. Other code reports calls sent, records seen, dispatch calls, exceptions and link changes;
 * records land both in overall totals and in a bucket for the current whole second. Events,
 * remembered calls and second buckets are kept in bounded queues whose oldest entries drop off,
 * while the totals grow without limit. report reads all of this in one pass, and write saves it
 * under a time-stamped name through QSaveFile.
 */
#include "skelvane/app/LinkDiagnostic.h"

#include "skelvane/simconnect/DataDefinition.h"
#include "skelvane/simconnect/RecordCodec.h"

#include "skelvane/core/Text8.h"

#include <QDir>
#include <QSaveFile>
#include <QSysInfo>
#include <QTextStream>

#include <algorithm>
#include <cstring>

namespace skelvane::app {

using namespace simconnect;

namespace {

// A kind without a name shows as its number, and kNoRequest leaves out the request suffix: an
// unnamed kind 99 with request 3 reads kind 99/3.
QString kindText(DWORD kind, std::uint32_t requestId)
{
    QString text = QString::fromLatin1(recordKindName(kind));
    if (text == u"unknown") {
        text = QStringLiteral("kind %1").arg(kind);
    }
    if (requestId != LinkDiagnostic::kNoRequest) {
        text += QStringLiteral("/%1").arg(requestId);
    }
    return text;
}

// One datum of the block as text, read from its place in the block.
QString datumText(const SIMDATA_STRUCT& data, const DatumSpec& datum)
{
    // The datum's offset locates it inside the block; memcpy copies it out without relying on
    // alignment.
    const auto* at = reinterpret_cast<const char*>(&data) + datum.offset;
    switch (datum.type) {
    case SIMCONNECT_DATATYPE_FLOAT64: {
        double value = 0;
        std::memcpy(&value, at, sizeof value);
        return QString::number(value, 'g', 12);
    }
    case SIMCONNECT_DATATYPE_INT32: {
        std::int32_t value = 0;
        std::memcpy(&value, at, sizeof value);
        return QString::number(value);
    }
    // Any other type is read as fixed text of its type's size and shown in quotes.
    default:
        return u'"' + QString::fromStdString(core::fixedText(at, dataTypeSize(datum.type))) + u'"';
    }
}

} // namespace

LinkDiagnostic::LinkDiagnostic()
    : m_started(QDateTime::currentDateTimeUtc())
{
    m_clock.start();
}

LinkDiagnostic::Second& LinkDiagnostic::now()
{
    // Buckets are per whole second since start, 2500 ms falling into second 2; a second with no
    // report leaves no bucket, so the list can skip seconds.
    const qint64 at = m_clock.elapsed() / 1000;
    if (m_seconds.empty() || m_seconds.back().at != at) {
        m_seconds.push_back(Second{});
        m_seconds.back().at = at;
        while (m_seconds.size() > kSecondsKept) {
            m_seconds.pop_front();
        }
    }
    return m_seconds.back();
}

void LinkDiagnostic::event(const QString& text)
{
    // The first arg puts the time, with one decimal, in %1 and the second puts the text in %2:
    // 12345 ms with text path: X gives +12.3 s  path: X.
    m_events.push_back(
        QStringLiteral("+%1 s  %2").arg(double(m_clock.elapsed()) / 1000.0, 0, 'f', 1).arg(text));
    while (m_events.size() > kEventsKept) {
        m_events.pop_front();
    }
}

void LinkDiagnostic::setPath(const QString& path)
{
    // Only a change is logged, so setting the same path again adds no event.
    if (path != m_path) {
        m_path = path;
        event(QStringLiteral("path: ") + path);
    }
}

void LinkDiagnostic::attemptStarted()
{
    ++m_attempts;
}

void LinkDiagnostic::callSent(DWORD sendId, const QString& what)
{
    if (sendId == 0) {
        return;
    }
    // An id seen again gets its new text but keeps its place, so eviction past kCallsKept goes by
    // first sending.
    if (!m_calls.contains(sendId)) {
        m_callOrder.push_back(sendId);
    }
    m_calls.insert(sendId, what);
    while (m_callOrder.size() > kCallsKept) {
        m_calls.remove(m_callOrder.front());
        m_callOrder.pop_front();
    }
}

void LinkDiagnostic::dispatched(std::size_t records, bool more)
{
    Second& s = now();
    ++s.dispatchCalls;
    s.mostPerCall = std::max(s.mostPerCall, records);
    // Each second keeps its own peak, and the overall peak is kept beside it.
    m_mostPerCall = std::max(m_mostPerCall, records);
    if (more) {
        ++s.callsLeavingMore;
        ++m_callsLeavingMore;
    }
}

void LinkDiagnostic::trafficCount(int count)
{
    now().traffic = count;
}

void LinkDiagnostic::linkEvent(const QString& text)
{
    event(text);
}

void LinkDiagnostic::bump(Counts& counts, Key key)
{
    // Counts are searched in a straight line; a new key is appended with 1, so keys keep the order
    // they were first seen in.
    for (auto& [k, count] : counts) {
        if (k == key) {
            ++count;
            return;
        }
    }
    counts.emplace_back(key, 1);
}

void LinkDiagnostic::recordSeen(DWORD kind, std::uint32_t requestId)
{
    bump(now().records, {kind, requestId});
    bump(m_totals, {kind, requestId});
}

void LinkDiagnostic::openSeen(const QString& simulator, const QString& simConnect)
{
    m_simulator = simulator;
    m_simConnect = simConnect;
    event(QStringLiteral("open answer: %1, %2").arg(simulator, simConnect));
}

void LinkDiagnostic::exceptionSeen(const SIMCONNECT_RECV_EXCEPTION& record, const QString& name)
{
    // A send id evicted from the calls, or never recorded, shows as ?.
    const QString call = m_calls.value(record.dwSendID, QStringLiteral("?"));
    event(QStringLiteral("exception %1 %2, send id %3 (%4), parameter %5")
              .arg(record.dwException)
              .arg(name.isEmpty() ? QStringLiteral("?") : name)
              .arg(record.dwSendID)
              .arg(call)
              .arg(record.dwIndex));
}

void LinkDiagnostic::userRecordSeen(const SIMDATA_STRUCT& data, bool firstOfConnection)
{
    if (!firstOfConnection) {
        return;
    }
    // Only the first record of each connection is captured, and it replaces the lines kept from
    // the previous connection.
    m_firstUserRecord.clear();
    for (const DatumSpec& datum : kSimDataDefinition) {
        m_firstUserRecord << QStringLiteral("  %1 = %2")
                                 .arg(QString::fromLatin1(datum.name), datumText(data, datum));
    }
    event(QStringLiteral("first user record"));
}

std::uint64_t LinkDiagnostic::recordsOf(DWORD kind, std::uint32_t requestId) const
{
    for (const auto& [key, count] : m_totals) {
        if (key == Key{kind, requestId}) {
            return count;
        }
    }
    return 0;
}

QString LinkDiagnostic::report(const QString& programVersion) const
{
    QString text;
    QTextStream out(&text);
    out << "Skelvane diagnostic\n";
    out << "Written (UTC): " << QDateTime::currentDateTimeUtc().toString(Qt::ISODate) << '\n';
    out << "Started (UTC): " << m_started.toString(Qt::ISODate) << " (" << m_clock.elapsed() / 1000
        << " s ago)\n";
    out << "Program: Skelvane " << programVersion << ", Qt " << qVersion() << ", "
        << QSysInfo::prettyProductName() << " " << QSysInfo::currentCpuArchitecture() << '\n';
    out << "Path: " << (m_path.isEmpty() ? QStringLiteral("?") : m_path) << '\n';
    out << "Open attempts: " << m_attempts << '\n';
    out << "Simulator: "
        << (m_simulator.isEmpty() ? QStringLiteral("(no open answer)") : m_simulator) << '\n';
    out << "Library: "
        << (m_simConnect.isEmpty() ? QStringLiteral("(no open answer)") : m_simConnect) << '\n';
    out << "Dispatch: most records in one call " << m_mostPerCall
        << ", calls that left records waiting " << m_callsLeavingMore << '\n';

    out << "\nRecords received, by kind/request id:\n";
    Counts totals = m_totals;
    // The totals are sorted in a copy, by kind then request id, since report is const; the
    // per-second lists below stay in arrival order.
    std::sort(totals.begin(), totals.end());
    for (const auto& [key, count] : totals) {
        out << "  " << kindText(key.first, key.second) << ": " << count << '\n';
    }

    out << "\nEvents (exceptions, open answers, link changes):\n";
    for (const QString& line : m_events) {
        out << "  " << line << '\n';
    }

    out << "\nFirst user record of the last connection, as read:\n";
    if (m_firstUserRecord.isEmpty()) {
        out << "  (none)\n";
    }
    for (const QString& line : m_firstUserRecord) {
        out << line << '\n';
    }

    out << "\nEach second: records by kind/request id; dispatch calls, most records in one call,"
           " calls leaving records; traffic count\n";
    for (const Second& s : m_seconds) {
        out << "  +" << s.at << " s ";
        for (const auto& [key, count] : s.records) {
            out << ' ' << kindText(key.first, key.second) << '=' << count;
        }
        out << "  dispatch " << s.dispatchCalls << '/' << s.mostPerCall << '/'
            << s.callsLeavingMore;
        // A negative traffic count is left out of the line.
        if (s.traffic >= 0) {
            out << "  traffic " << s.traffic;
        }
        out << '\n';
    }
    out.flush();
    return text;
}

core::Result<QString> LinkDiagnostic::write(const QString& folder,
                                            const QString& programVersion) const
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        return core::Error{"cannot make the folder " +
                           QDir::toNativeSeparators(folder).toStdString()};
    }
    const QString path = QDir(folder).filePath(
        QStringLiteral("diagnostic-%1.txt")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return core::Error{"cannot write " + QDir::toNativeSeparators(path).toStdString() + ": " +
                           file.errorString().toStdString()};
    }
    file.write(report(programVersion).toUtf8());
    // commit moves the written text into place only if everything was written; on failure no
    // partial report is left at path.
    if (!file.commit()) {
        return core::Error{"cannot write " + QDir::toNativeSeparators(path).toStdString() + ": " +
                           file.errorString().toStdString()};
    }
    return path;
}

} // namespace skelvane::app
