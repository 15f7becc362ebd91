#pragma once
// Figures for the measuring script (scripts/measure), made only when the environment variable
// SKELVANE_MEASURE names a file: how late a 5 ms timer fires (the event loop's lag: how long
// the UI thread was busy with something else), and, with SKELVANE_MEASURE_FRAMES=1, the time of
// one synchronous repaint of the map each second. The first ten seconds (start-up) are left
// out. The figures so far are written to the file every five seconds and when the probe ends.
// UI thread; owns nothing but its figures.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace skelvane::program {

class MeasureProbe : public QObject
{
public:
    MeasureProbe(QWidget* map, QString file, bool frames, QObject* parent = nullptr);
    ~MeasureProbe() override;

private:
    void tick();
    void frame();
    void write() const;

    QPointer<QWidget> m_map;
    QString m_file;
    QTimer m_lagTimer;
    QTimer m_frameTimer;
    QTimer m_writeTimer;
    QElapsedTimer m_since;
    qint64 m_lastTickNs = 0;
    std::vector<double> m_lagMs;
    std::vector<double> m_frameMs;
};

} // namespace skelvane::program
