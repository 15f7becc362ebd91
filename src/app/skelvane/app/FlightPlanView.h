#pragma once
// What the window shows of the loaded flight plan: the waypoint list's rows and whether the list
// and its side panel are visible, and how a row is drawn by its progress image. Plain values,
// owned by the flight plan commands on the UI thread.

#include <QColor>
#include <QString>
#include <QVector>

namespace skelvane::app {

// Indexes into the list's sixteen-pixel image list.
inline constexpr int kRowImageWaypoint = 0;       // a light bulb: a row before the previous one
inline constexpr int kRowImageNext = 9;           // an arrow pointing right
inline constexpr int kRowImageAfterPrevious = 10; // a pair of opposed angle brackets
inline constexpr int kRowImagePrevious = 11;      // an arrow pointing up

struct FlightPlanRow
{
    QString caption;      // first column, "ICAO"
    QString altitudeText; // second column, "ALTITUDE": "1416ft"
    int imageIndex = kRowImageWaypoint;
    QString detail{}; // the row's tooltip (how a SimBrief plan reaches it); empty for files

    friend bool operator==(const FlightPlanRow&, const FlightPlanRow&) = default;
};

struct FlightPlanView
{
    QVector<FlightPlanRow> rows; // row i shows waypoint i of the plan table
    bool listVisible = false;    // the waypoint list
    bool panelVisible = false;   // the side panel that holds it
    QString header{};            // about the flight (a SimBrief plan's); empty for files

    friend bool operator==(const FlightPlanView&, const FlightPlanView&) = default;
};

struct FlightPlanRowStyle
{
    QColor text;
    bool bold = false;
    QColor background;
};

// The list's background, behind every row that is not the next or the previous waypoint.
inline const QColor kFlightPlanListBackground{210, 210, 255};

// Next waypoint: yellow bold on dark grey; previous waypoint: red bold on dark grey; any other
// row: black on the list's background.
inline FlightPlanRowStyle flightPlanRowStyle(int imageIndex)
{
    const QColor darkGrey(69, 69, 69);
    if (imageIndex == kRowImageNext) {
        return {QColor(255, 255, 0), true, darkGrey};
    }
    if (imageIndex == kRowImagePrevious) {
        return {QColor(255, 0, 0), true, darkGrey};
    }
    return {QColor(0, 0, 0), false, kFlightPlanListBackground};
}

} // namespace skelvane::app
