#include "MeasureProbe.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>

namespace skelvane::program {

namespace {

constexpr int kLagPeriodMs = 5;
constexpr qint64 kWarmUpNs = 10'000'000'000;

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

MeasureProbe::MeasureProbe(QWidget* map, QString file, bool frames, QObject* parent)
    : QObject(parent)
    , m_map(map)
    , m_file(std::move(file))
{
    m_since.start();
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

MeasureProbe::~MeasureProbe()
{
    write();
}

void MeasureProbe::write() const
{
    QFile out(m_file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        return;
    }
    QTextStream text(&out);
    const auto over =
        std::count_if(m_lagMs.begin(), m_lagMs.end(), [](double ms) { return ms > 16.0; });
    text << "lag_samples " << m_lagMs.size() << '\n'
         << "lag_max_ms " << quantile(m_lagMs, 1.0) << '\n'
         << "lag_p99_ms " << quantile(m_lagMs, 0.99) << '\n'
         << "lag_over_16ms " << over << '\n'
         << "frames " << m_frameMs.size() << '\n'
         << "frame_median_ms " << quantile(m_frameMs, 0.5) << '\n'
         << "frame_p90_ms " << quantile(m_frameMs, 0.9) << '\n'
         << "frame_max_ms " << quantile(m_frameMs, 1.0) << '\n';
}

void MeasureProbe::tick()
{
    const qint64 now = m_since.nsecsElapsed();
    if (m_lastTickNs != 0 && now > kWarmUpNs) {
        const double late = static_cast<double>(now - m_lastTickNs) / 1e6 - kLagPeriodMs;
        m_lagMs.push_back(std::max(0.0, late));
    }
    m_lastTickNs = now;
}

void MeasureProbe::frame()
{
    if (!m_map || !m_map->isVisible() || m_since.nsecsElapsed() < kWarmUpNs) {
        return;
    }
    QElapsedTimer timer;
    timer.start();
    m_map->repaint();
    m_frameMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    // The repaint's own time is not the event loop's lag.
    m_lastTickNs = m_since.nsecsElapsed();
}

} // namespace skelvane::program
