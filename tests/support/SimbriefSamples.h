#pragma once
// What the tests know of the hand-written SimBrief plan in tests/data/simbrief (Lyon to
// Heathrow): the waypoints the plan panel must show, written out from the file by hand, a
// great-circle distance computed here on its own, and small OFP documents in the fetcher's shape
// for the cases the file does not cover.

#include <QByteArray>
#include <QFile>
#include <QLatin1String>
#include <QString>
#include <QVector>

#include <cmath>
#include <numbers>
#include <optional>

namespace skelvane::testing {

inline QString simbriefSample()
{
    return QStringLiteral(SKELVANE_TEST_DATA_DIR "/simbrief/ofp-LFLL-EGLL.xml");
}

// A file's bytes; empty when it cannot be read.
inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One row of the plan as it must be shown: the airports from their own sections, the navlog's
// fixes without the climb and descent points, the last fix (Heathrow) once.
struct SampleWaypoint
{
    const char* ident;
    const char* type;
    double lat;
    double lon;
    int altitudeFeet;
    const char* mark;   // the procedure: "SID", "STAR" or ""
    const char* airway; // via_airway, "" for the airports
    const char* stage;
};

inline const QVector<SampleWaypoint>& simbriefSampleWaypoints()
{
    static const QVector<SampleWaypoint> rows{
        {"LFLL", "apt", 45.725556, 5.081111, 821, "", "", ""},
        {"LL350", "wpt", 45.813611, 5.090278, 3900, "SID", "MOLU5N", "CLB"},
        {"LL354", "wpt", 45.941389, 5.120833, 7200, "SID", "MOLU5N", "CLB"},
        {"MOLUS", "wpt", 46.118056, 5.142222, 11400, "SID", "MOLU5N", "CLB"},
        {"BOLOR", "wpt", 46.372500, 5.091667, 19800, "", "UN869", "CLB"},
        {"DJL", "vor", 47.271111, 5.094722, 35000, "", "UN869", "CRZ"},
        {"RESPO", "wpt", 47.640000, 4.770000, 35000, "", "UN869", "CRZ"},
        {"PIBAT", "wpt", 47.982000, 4.443000, 35000, "", "UN869", "CRZ"},
        {"TRO", "vor", 48.254000, 3.963000, 35000, "", "UN869", "CRZ"},
        {"ODIPO", "wpt", 48.556000, 3.579000, 35000, "", "UM129", "CRZ"},
        {"VEKIN", "wpt", 48.892000, 3.159000, 35000, "", "UM129", "CRZ"},
        {"LUMAN", "wpt", 49.187000, 2.860000, 35000, "", "UM129", "CRZ"},
        {"NURMO", "wpt", 49.466000, 2.515000, 35000, "", "UM129", "CRZ"},
        {"BUSIL", "wpt", 49.742000, 2.198000, 35000, "", "UM129", "CRZ"},
        {"ABB", "vor", 50.135000, 1.855000, 35000, "", "UN859", "CRZ"},
        {"KOPOR", "wpt", 50.557000, 1.460000, 28600, "", "UN859", "DSC"},
        {"ETRAT", "wpt", 50.887000, 1.170000, 22100, "", "UN859", "DSC"},
        {"SITET", "wpt", 51.048000, 0.858000, 17400, "", "L6", "DSC"},
        {"TIMBA", "wpt", 51.060000, 0.300000, 14000, "STAR", "TIMB2G", "DSC"},
        {"MAY", "vor", 51.017000, 0.117000, 10000, "STAR", "TIMB2G", "DSC"},
        {"BIG", "vor", 51.331000, 0.035000, 7000, "STAR", "TIMB2G", "DSC"},
        {"OCK", "vor", 51.305000, -0.447000, 6000, "STAR", "TIMB2G", "DSC"},
        {"EGLL", "apt", 51.477500, -0.461389, 83, "", "", ""},
    };
    return rows;
}

// The row's caption in the plan panel: the ident after a blank, then an arrow up for a SID fix
// and down for a STAR fix.
inline QString sampleCaption(const SampleWaypoint& w)
{
    const QString mark = QLatin1String(w.mark);
    const QString arrow = mark == u"SID"    ? QStringLiteral(" \u2197")
                          : mark == u"STAR" ? QStringLiteral(" \u2198")
                                            : QString();
    return u' ' + QLatin1String(w.ident) + arrow;
}

// Haversine on the 6378.137 km sphere the program's distances use, written here again so that
// the tests do not check the program's distances with the program's own function.
inline double haversineKm(double lat1, double lon1, double lat2, double lon2)
{
    const double toRad = std::numbers::pi / 180.0;
    const double dLat = (lat2 - lat1) * toRad;
    const double dLon = (lon2 - lon1) * toRad;
    const double a =
        std::sin(dLat / 2) * std::sin(dLat / 2) +
        std::cos(lat1 * toRad) * std::cos(lat2 * toRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * 6378.137 * std::asin(std::sqrt(a));
}

// Nautical miles as the panel writes them: kilometres × 0.539957, truncated.
inline int panelNm(double km)
{
    return static_cast<int>(km * 0.539957);
}

// A small OFP in the fetcher's shape: `navlog` is the text inside <navlog> (no navlog element at
// all without one), `extra` more sections before the airports.
inline QByteArray ofpDocument(const std::optional<QByteArray>& navlog, const QByteArray& extra = {},
                              const QByteArray& origin = "<pos_lat>45.725556</pos_lat>"
                                                         "<pos_long>5.081111</pos_long>",
                              const QByteArray& destination = "<pos_lat>51.477500</pos_lat>"
                                                              "<pos_long>-0.461389</pos_long>")
{
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OFP>\n"
        "<fetch><userid>123456</userid><status>Success</status></fetch>\n" +
        extra + "<origin><icao_code>LFLL</icao_code><elevation>821</elevation>" + origin +
        "</origin>\n<destination><icao_code>EGLL</icao_code><elevation>83</elevation>" +
        destination + "</destination>\n";
    if (navlog) {
        xml += "<navlog>" + *navlog + "</navlog>\n";
    }
    xml += "</OFP>\n";
    return xml;
}

// One <fix> of a navlog.
inline QByteArray ofpFix(const char* ident, const char* lat, const char* lon, const char* altitude,
                         const char* airway = "DCT", bool sidStar = false,
                         const char* stage = "CRZ", const char* type = "wpt")
{
    QByteArray fix = QByteArray("<fix><ident>") + ident + "</ident><type>" + type + "</type>";
    if (lat) {
        fix += QByteArray("<pos_lat>") + lat + "</pos_lat>";
    }
    if (lon) {
        fix += QByteArray("<pos_long>") + lon + "</pos_long>";
    }
    if (altitude) {
        fix += QByteArray("<altitude_feet>") + altitude + "</altitude_feet>";
    }
    fix += QByteArray("<stage>") + stage + "</stage><via_airway>" + airway +
           "</via_airway><is_sid_star>" + (sidStar ? "1" : "0") + "</is_sid_star></fix>";
    return fix;
}

// The fetcher's answer when it has no plan to give: only the fetch section, its status an error.
inline QByteArray ofpError(const char* status)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OFP><fetch><userid></userid>"
                      "<static_id></static_id><status>") +
           status + "</status><time>0.0021</time></fetch></OFP>\n";
}

} // namespace skelvane::testing
