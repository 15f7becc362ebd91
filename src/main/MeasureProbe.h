#pragma once
// Figures for the measuring script (scripts/measure), made only when the environment variable
// SKELVANE_MEASURE names a file: how late a 5 ms timer fires (the event loop's lag: how long
// the UI thread was busy with something else), and, with SKELVANE_MEASURE_FRAMES=1, the time of
// one synchronous repaint of the map each second. Lags over 16 ms are also listed by when they
// came. The first ten seconds (start-up) are left out. The figures so far are written to the
// file every five seconds and when the probe ends. With SKELVANE_MEASURE_TOUR=1 (with or
// without a file), the probe also turns the mouse wheel over the middle of the map from 12 s
// on, one notch a second, up six levels, down twelve and up six again, so that the tile cache
// fills (the view stays on the followed aircraft). Lags and repaints are also given for the
// part after the tour alone, when the map only follows the aircraft at its first zoom.
// For the long run (scripts/soak), `soak` makes the probe keep only the longest lag of each
// minute (a run of hours would otherwise grow the probe's own lists by megabytes), take the
// tour again every five minutes and follow another listed aircraft every three.
// UI thread; owns nothing but its figures.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace skelvane::program {

class MeasureProbe : public QObject
{
public:
    // What the long run does besides measuring: follows the next listed aircraft.
    struct Soak
    {
        std::function<void()> followNext;
    };

    MeasureProbe(QWidget* map, QString file, bool frames, bool tour,
                 std::optional<Soak> soak = std::nullopt, QObject* parent = nullptr);
    ~MeasureProbe() override;

private:
    void tick();
    void frame();
    void write() const;
    void tourStep();
    void soakMinute();

    QPointer<QWidget> m_map;
    QString m_file;
    QTimer m_lagTimer;
    QTimer m_frameTimer;
    QTimer m_writeTimer;
    QTimer m_tourTimer;
    int m_tourStep = 0;
    QElapsedTimer m_since;
    qint64 m_lastTickNs = 0;
    qint64 m_steadyFromNs = 0;
    std::vector<double> m_lagMs;
    std::vector<double> m_steadyLagMs; // after the tour
    std::vector<double> m_tourFrameMs; // repaints before the end of the tour
    std::vector<double> m_longLagAtS;
    std::vector<double> m_frameMs;
    std::optional<Soak> m_soak;
    QTimer m_soakTimer;
    int m_soakMinutes = 0;
    std::vector<double> m_minuteLagMaxMs; // in a long run, by minute since start
};

} // namespace skelvane::program
