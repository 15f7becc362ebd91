#pragma once
// Runways as the map draws them: two ends, a width, a surface and lighting, attached to an
// airport's marker; and their shape on the ground (outline, displaced thresholds) worked out on
// the sphere, so that a runway lands where an aircraft on it does. Plain values, any thread.

#include "skelvane/core/Geo.h"

#include <QString>
#include <QStringView>

#include <array>
#include <memory>
#include <vector>

namespace skelvane::map {

using core::GeoPoint;

// How a runway is filled: by the class of its surface, not by each code of the data.
enum class SurfaceClass { Hard, Soft, Water, Unknown };

// The class of a surface code of the airport data ("asphalt", "grass", "water"...), matched
// without regard to case or surrounding spaces; a code the table does not know is Unknown.
SurfaceClass surfaceClass(QStringView code);

inline constexpr double kFeetToMetres = 0.3048;

struct RunwayEnd
{
    GeoPoint position;            // where the runway begins from this end
    QString designator;           // "17L", "09", "N"
    int displacedThresholdFt = 0; // how far past `position` landings on this end begin

    friend bool operator==(const RunwayEnd&, const RunwayEnd&) = default;
};

struct Runway
{
    std::array<RunwayEnd, 2> ends;
    int lengthFt = 0; // as published; 0 when unknown
    int widthFt = 0;  // 0 when unknown
    QString surface;  // the data's code
    bool lighted = false;

    // "17L/35R": the designators in the order of the ends.
    QString designators() const;

    friend bool operator==(const Runway&, const Runway&) = default;
};

using RunwayList = std::vector<Runway>;
// Shared between the model and whoever else keeps the runways of an airport: read-only.
using SharedRunways = std::shared_ptr<const RunwayList>;

// Drawn this wide when the data gives no width (a narrow strip rather than nothing).
inline constexpr double kDefaultRunwayWidthM = 20.0;

// The width a runway is drawn with, in metres.
double runwayWidthM(const Runway& runway);

// Initial great-circle bearing from one position to another, degrees in [0, 360).
double bearingDeg(GeoPoint from, GeoPoint to);
// The position `distanceM` metres from `from` along the great circle leaving it at
// `bearingDeg`, on the sphere of the map's distances.
GeoPoint destination(GeoPoint from, double bearingDeg, double distanceM);

// The four corners of a runway's outline: from end 0 the left and right corners (seen looking
// towards end 1), then from end 1 its right and left, so that they go round the rectangle.
std::array<GeoPoint, 4> runwayOutline(const Runway& runway);

// The bar across the runway where landings on end `end` begin, its two ends (left and right
// seen from that end), or none when the end has no displaced threshold (or it lies beyond the
// other end).
struct ThresholdBar
{
    bool present = false;
    GeoPoint left;
    GeoPoint right;
};
ThresholdBar displacedThreshold(const Runway& runway, int end);

} // namespace skelvane::map
