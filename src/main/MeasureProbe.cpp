/*
 * Measures the UI thread's event-loop lag and the map's repaint times with timers set up in the
 * constructor, and writes the figures gathered so far to a text file. tick() turns each 5 ms
 * firing's delay into a lateness and files it for the whole run, for the steady part after the
 * tour and, when long, by its time; a soak run keeps only each minute's maximum. frame() times one
 * repaint and moves the tick baseline past it. write() rewrites the whole file every five seconds
 * and from the destructor.
 */
#include "MeasureProbe.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <QWheelEvent>

#include <algorithm>

namespace skelvane::program {

namespace {

// A tick's lateness is the gap since the previous tick minus this.
constexpr int kLagPeriodMs = 5;
constexpr qint64 kWarmUpNs = 10'000'000'000;
constexpr std::size_t kLongLagsListed = 50;
constexpr int kTourStartMs = 12'000;
constexpr int kTourIn = 6;
// 24 notches at one a second: the first timeout comes at 13 s, so the notches fall from 13 s to 36
// s.
constexpr int kTourSteps = 4 * kTourIn;

double quantile(std::vector<double> values, double q)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
    return values[at];
}

} // namespace

MeasureProbe::MeasureProbe(QWidget* map, QString file, bool frames, bool tour,
                           std::optional<Soak> soak, QObject* parent)
    : QObject(parent)
    , m_map(map)
    , m_file(std::move(file))
{
    m_since.start();
    // After the tour, a few seconds for the last tiles to come in; then the map only follows.
    m_steadyFromNs =
        tour ? (kTourStartMs + 1000 * (kTourSteps + 4)) * qint64(1'000'000) : kWarmUpNs;
    if (tour) {
        m_tourTimer.setInterval(1000);
        connect(&m_tourTimer, &QTimer::timeout, this, &MeasureProbe::tourStep);
        // The tour timer is the context object, so the pending start is dropped if the probe and
        // its timer are destroyed first.
        QTimer::singleShot(kTourStartMs, &m_tourTimer, qOverload<>(&QTimer::start));
    }
    if (soak) {
        m_soak = std::move(soak);
        m_soakTimer.setInterval(60'000);
        connect(&m_soakTimer, &QTimer::timeout, this, &MeasureProbe::soakMinute);
        m_soakTimer.start();
    }
    if (m_file.isEmpty()) {
        return; // the tour alone: no timer of its own to add to the figures of the run
    }
    // A precise timer, so the timer's own coarse scheduling is not mistaken for lag.
    m_lagTimer.setTimerType(Qt::PreciseTimer);
    m_lagTimer.setInterval(kLagPeriodMs);
    connect(&m_lagTimer, &QTimer::timeout, this, &MeasureProbe::tick);
    m_lagTimer.start();
    if (frames) {
        m_frameTimer.setInterval(1000);
        connect(&m_frameTimer, &QTimer::timeout, this, &MeasureProbe::frame);
        m_frameTimer.start();
    }
    m_writeTimer.setInterval(5000);
    connect(&m_writeTimer, &QTimer::timeout, this, &MeasureProbe::write);
    m_writeTimer.start();
}

void MeasureProbe::tourStep()
{
    // Six notches in, twelve out, six in again: back at the level it started from.
    const int notch = m_tourStep < kTourIn ? 1 : m_tourStep < 3 * kTourIn ? -1 : 1;
    if (!m_map || ++m_tourStep > kTourSteps) {
        m_tourTimer.stop();
        return;
    }
    const QPointF middle(m_map->width() / 2.0, m_map->height() / 2.0);
    // An angleDelta of 120 is one wheel notch; a positive value means the wheel turned away from
    // the user.
    QWheelEvent wheel(middle, m_map->mapToGlobal(middle), QPoint(), QPoint(0, 120 * notch),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(m_map, &wheel);
}

void MeasureProbe::soakMinute()
{
    ++m_soakMinutes;
    // Every fifth minute the tour restarts from step 0, unless one is still running. start(1000)
    // also sets the interval.
    if (m_soakMinutes % 5 == 0 && !m_tourTimer.isActive()) {
        m_tourStep = 0;
        m_tourTimer.start(1000);
    }
    if (m_soakMinutes % 3 == 0 && m_soak->followNext) {
        m_soak->followNext();
    }
}

MeasureProbe::~MeasureProbe()
{
    // The last figures are written once more as the probe goes.
    write();
}

void MeasureProbe::write() const
{
    if (m_file.isEmpty()) {
        return;
    }
    QFile out(m_file);
    // The file is truncated each time, so it always holds the whole run so far. A file that cannot
    // be opened is skipped without a word.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        return;
    }
    QTextStream text(&out);
    const auto over = [](const std::vector<double>& lags) {
        return std::count_if(lags.begin(), lags.end(), [](double ms) { return ms > 16.0; });
    };
    // In a soak run tick() leaves these lists empty, so their lines read 0.
    text << "lag_samples " << m_lagMs.size() << '\n'
         << "lag_max_ms " << quantile(m_lagMs, 1.0) << '\n'
         << "lag_p99_ms " << quantile(m_lagMs, 0.99) << '\n'
         << "lag_over_16ms " << over(m_lagMs) << '\n'
         << "steady_lag_max_ms " << quantile(m_steadyLagMs, 1.0) << '\n'
         << "steady_lag_p99_ms " << quantile(m_steadyLagMs, 0.99) << '\n'
         << "steady_lag_over_16ms " << over(m_steadyLagMs) << '\n'
         << "lag_over_16ms_at";
    // When the long lags came (seconds since start), to line them up with the logs.
    for (std::size_t i = 0; i < m_longLagAtS.size() && i < kLongLagsListed; ++i) {
        text << ' ' << QString::number(m_longLagAtS[i], 'f', 1);
    }
    text << '\n'
         << "frames " << m_frameMs.size() << '\n'
         << "frame_median_ms " << quantile(m_frameMs, 0.5) << '\n'
         << "frame_p90_ms " << quantile(m_frameMs, 0.9) << '\n'
         << "frame_max_ms " << quantile(m_frameMs, 1.0) << '\n'
         << "tour_frames " << m_tourFrameMs.size() << '\n'
         << "tour_frame_median_ms " << quantile(m_tourFrameMs, 0.5) << '\n'
         << "tour_frame_max_ms " << quantile(m_tourFrameMs, 1.0) << '\n';
    if (m_soak) {
        text << "lag_by_minute_ms";
        for (const double ms : m_minuteLagMaxMs) {
            text << ' ' << QString::number(ms, 'f', 1);
        }
        text << '\n';
    }
}

void MeasureProbe::tick()
{
    const qint64 now = m_since.nsecsElapsed();
    if (m_lastTickNs != 0 && now > kWarmUpNs) {
        // A 21 ms gap gives 16 ms late, which is not listed as long (only values over 16 are). A 4
        // ms gap gives −1, which is clamped to 0 below.
        const double late = static_cast<double>(now - m_lastTickNs) / 1e6 - kLagPeriodMs;
        if (m_soak) {
            // At 125 s this is minute 2. Minutes without a tick keep the 0 from the resize, so no
            // entry falls below 0.
            const auto minute = static_cast<std::size_t>(now / 60'000'000'000);
            if (m_minuteLagMaxMs.size() <= minute) {
                m_minuteLagMaxMs.resize(minute + 1, 0.0);
            }
            m_minuteLagMaxMs[minute] = std::max(m_minuteLagMaxMs[minute], late);
            m_lastTickNs = now;
            return;
        }
        m_lagMs.push_back(std::max(0.0, late));
        if (now > m_steadyFromNs) {
            m_steadyLagMs.push_back(std::max(0.0, late));
        }
        if (late > 16.0) {
            m_longLagAtS.push_back(static_cast<double>(now) / 1e9);
        }
    }
    m_lastTickNs = now;
}

void MeasureProbe::frame()
{
    // Nothing is recorded during warm-up, or when the map is gone or hidden.
    if (!m_map || !m_map->isVisible() || m_since.nsecsElapsed() < kWarmUpNs) {
        return;
    }
    QElapsedTimer timer;
    timer.start();
    m_map->repaint();
    // Repaints after m_steadyFromNs go to m_frameMs and earlier ones to m_tourFrameMs. Without a
    // tour both bounds are the warm-up, so nearly every repaint goes to m_frameMs.
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    (m_since.nsecsElapsed() > m_steadyFromNs ? m_frameMs : m_tourFrameMs).push_back(ms);
    // The repaint's own time is not the event loop's lag.
    m_lastTickNs = m_since.nsecsElapsed();
}

} // namespace skelvane::program
