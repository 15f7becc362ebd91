/*
 * Exports logbook flights as CSV, GPX and KML, and reads the CSV back. CSV cells that start with
 * =, +, - or @ get an apostrophe in front, and cells holding commas, quotes or line breaks are
 * quoted; reading splits the records with splitCsv and removes the apostrophe with uncell. GPX and
 * KML share xmlDocument, which opens the root element and closes whatever the body leaves open.
 * Import is all or nothing: rows are checked one by one, each fault is listed with its line, and
 * any fault discards every flight.
 */
#include "skelvane/logbook/Exports.h"

#include "skelvane/core/Geo.h"

#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamWriter>

#include <cmath>

namespace skelvane::logbook {

namespace {

constexpr double kFtToM = 0.3048;

// For example, =SUM becomes '=SUM, and a,"b" becomes "a,""b""" with the inner quotes doubled.
QString cell(const QString& text)
{
    QString t = text;
    if (!t.isEmpty() && QStringLiteral("=+-@").contains(t.front())) {
        t.prepend(QLatin1Char('\''));
    }
    if (t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('"')) ||
        t.contains(QLatin1Char('\n')) || t.contains(QLatin1Char('\r'))) {
        t.replace(QLatin1String("\""), QLatin1String("\"\""));
        t = QLatin1Char('"') + t + QLatin1Char('"');
    }
    return t;
}

QString duration(double seconds)
{
    // The time is rounded to whole minutes first: 3599 s gives 60 minutes, or "1:00", and 125
    // minutes give "2:05".
    const auto minutes = static_cast<qint64>(std::llround(seconds / 60.0));
    return QStringLiteral("%1:%2").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString isoUtc(const QDateTime& t)
{
    return t.toUTC().toString(Qt::ISODate);
}

// A place without an ICAO code falls back to its coordinates with four decimals, and a flight with
// no arrival ends in "?", as in "ABCD - ?".
QString flightName(const Flight& f)
{
    const auto place = [](const QString& icao, double lat, double lon) {
        return icao.isEmpty() ? QStringLiteral("%1 %2").arg(lat, 0, 'f', 4).arg(lon, 0, 'f', 4)
                              : icao;
    };
    return place(f.departure, f.departureLatitude, f.departureLongitude) + QStringLiteral(" - ") +
           (f.hasArrival ? place(f.arrival, f.arrivalLatitude, f.arrivalLongitude)
                         : QStringLiteral("?"));
}

// Splits CSV text into records of cells, each with the line it starts on; an open quote at the
// end is an error on its record's line.
struct Record
{
    int line = 0;
    QStringList cells;
    bool unterminated = false;
};

std::vector<Record> splitCsv(const QString& text)
{
    std::vector<Record> records;
    Record current{1, {}, false};
    QString value;
    bool quoted = false;
    // anything records whether the line held a quote, a comma or text, so a line of just "" still
    // gives one empty cell while a truly blank line gives no record.
    bool anything = false;
    int line = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Inside quotes, a doubled quote is one literal quote and the scan skips its
                // second half.
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    value += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                // A line break inside quotes stays in the value but still counts, so the following
                // records keep their true line numbers.
                if (c == QLatin1Char('\n')) {
                    ++line;
                }
                value += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            anything = true;
        } else if (c == QLatin1Char(',')) {
            current.cells << value;
            value.clear();
            anything = true;
        } else if (c == QLatin1Char('\r')) {
            // A carriage return outside quotes is dropped, so CRLF and LF files split alike.
            continue;
        } else if (c == QLatin1Char('\n')) {
            if (anything || !value.isEmpty()) {
                current.cells << value;
                records.push_back(current);
            }
            ++line;
            current = Record{line, {}, false};
            value.clear();
            anything = false;
        } else {
            value += c;
            anything = true;
        }
    }
    // This keeps a last record that has no closing line break; a quote still open at the end marks
    // it as unterminated.
    if (anything || !value.isEmpty() || quoted) {
        current.cells << value;
        current.unterminated = quoted;
        records.push_back(current);
    }
    return records;
}

// The apostrophe is removed only when it is followed by one of =+-@, undoing cell(); "'abc" stays
// as it is.
QString uncell(const QString& text)
{
    if (text.size() > 1 && text.front() == QLatin1Char('\'') &&
        QStringLiteral("=+-@").contains(text[1])) {
        return text.mid(1);
    }
    return text;
}

// Writes one XML document: `root` in namespace `ns`, its content by `body`, every element that
// `body` leaves open closed by the end of the document.
template <typename Body> QByteArray xmlDocument(const QString& root, const QString& ns, Body body)
{
    // writeEndDocument closes every element still open, which is why trackGpx never closes trk and
    // trkseg itself.
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(root);
    // The default namespace is declared on the root, so every child element falls in it without a
    // prefix.
    xml.writeDefaultNamespace(ns);
    body(xml);
    xml.writeEndDocument();
    return bytes;
}

} // namespace

QByteArray logCsv(const std::vector<FlightSummary>& flights)
{
    QStringList header;
    // The header lists kCsvColumns in their order, the same order as the cells of each row below;
    // lines end in CRLF.
    for (const char* column : kCsvColumns) {
        header << QString::fromLatin1(column);
    }
    QString out = header.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    for (const FlightSummary& f : flights) {
        const QStringList row{
            cell(f.departure),
            cell(f.arrival),
            f.departureTime.isValid() ? isoUtc(f.departureTime) : QString(),
            duration(f.blockSeconds),
            cell(f.aircraft.airline),
            cell(f.aircraft.flightNumber),
            cell(f.aircraft.model.isEmpty() ? f.aircraft.title : f.aircraft.model),
            QString::number(core::kmToNm(f.distanceKm), 'f', 1),
            f.rateFpm ? QString::number(std::lround(*f.rateFpm)) : QString(),
            f.peakG ? QString::number(*f.peakG, 'f', 2) : QString(),
            f.rateFpm ? QString::number(f.bounces) : QString(),
            cell(f.runway),
        };
        out += row.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out.toUtf8();
}

QByteArray trackGpx(const Flight& f)
{
    return xmlDocument(
        QStringLiteral("gpx"), QStringLiteral("http://www.topografix.com/GPX/1/1"),
        [&](QXmlStreamWriter& xml) {
            // Attributes must follow right after the root's start tag, so they come before any
            // child element.
            xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
            xml.writeAttribute(QStringLiteral("creator"), QStringLiteral("Skelvane"));
            xml.writeStartElement(QStringLiteral("metadata"));
            xml.writeTextElement(QStringLiteral("name"), flightName(f));
            if (f.offBlocks.isSet()) {
                xml.writeTextElement(QStringLiteral("time"), isoUtc(f.offBlocks.utc));
            }
            xml.writeEndElement();
            xml.writeStartElement(QStringLiteral("trk"));
            xml.writeTextElement(QStringLiteral("name"), flightName(f));
            if (!f.aircraft.title.isEmpty()) {
                xml.writeTextElement(QStringLiteral("desc"), f.aircraft.title);
            }
            xml.writeStartElement(QStringLiteral("trkseg"));
            for (const TrackPoint& p : f.track) {
                xml.writeStartElement(QStringLiteral("trkpt"));
                xml.writeAttribute(QStringLiteral("lat"), QString::number(p.latitude, 'f', 7));
                xml.writeAttribute(QStringLiteral("lon"), QString::number(p.longitude, 'f', 7));
                // The elevation is written in metres with one decimal, and the time in ISO UTC
                // from the point's millisecond timestamp.
                xml.writeTextElement(QStringLiteral("ele"),
                                     QString::number(p.altitudeFt * kFtToM, 'f', 1));
                xml.writeTextElement(QStringLiteral("time"),
                                     isoUtc(QDateTime::fromMSecsSinceEpoch(p.utcMs, Qt::UTC)));
                xml.writeEndElement();
            }
        });
}

QByteArray trackKml(const Flight& f)
{
    return xmlDocument(QStringLiteral("kml"), QStringLiteral("http://www.opengis.net/kml/2.2"),
                       [&](QXmlStreamWriter& xml) {
                           xml.writeStartElement(QStringLiteral("Document"));
                           xml.writeTextElement(QStringLiteral("name"), flightName(f));
                           const auto placemark = [&](const QString& name, const QString& geometry,
                                                      const QString& coordinates) {
                               xml.writeStartElement(QStringLiteral("Placemark"));
                               xml.writeTextElement(QStringLiteral("name"), name);
                               xml.writeStartElement(geometry);
                               // Only the track line gets altitudeMode absolute, so its altitudes
                               // are taken as given; the points lie on the ground.
                               if (geometry == QStringLiteral("LineString")) {
                                   xml.writeTextElement(QStringLiteral("altitudeMode"),
                                                        QStringLiteral("absolute"));
                               }
                               xml.writeTextElement(QStringLiteral("coordinates"), coordinates);
                               xml.writeEndElement();
                               xml.writeEndElement();
                           };
                           const auto point = [&](const QString& name, double lat, double lon) {
                               // KML coordinates put the longitude first, then the latitude.
                               placemark(
                                   name, QStringLiteral("Point"),
                                   QStringLiteral("%1,%2").arg(lon, 0, 'f', 7).arg(lat, 0, 'f', 7));
                           };
                           point(f.departure.isEmpty() ? QStringLiteral("Départ") : f.departure,
                                 f.departureLatitude, f.departureLongitude);
                           if (f.hasArrival) {
                               point(f.arrival.isEmpty() ? QStringLiteral("Arrivée") : f.arrival,
                                     f.arrivalLatitude, f.arrivalLongitude);
                           }
                           QStringList coordinates;
                           for (const TrackPoint& p : f.track) {
                               coordinates << QStringLiteral("%1,%2,%3")
                                                  .arg(p.longitude, 0, 'f', 7)
                                                  .arg(p.latitude, 0, 'f', 7)
                                                  .arg(p.altitudeFt * kFtToM, 0, 'f', 1);
                           }
                           placemark(flightName(f), QStringLiteral("LineString"),
                                     coordinates.join(QLatin1Char(' ')));
                       });
}

CsvImport readLogCsv(const QByteArray& csv)
{
    CsvImport result;
    QString text = QString::fromUtf8(csv);
    // A UTF-8 byte order mark would otherwise become part of the first header name.
    if (text.startsWith(QChar(0xfeff))) {
        text.remove(0, 1);
    }
    const std::vector<Record> records = splitCsv(text);
    if (records.empty()) {
        result.errors << QStringLiteral("Ligne 1 : fichier vide, en-tête attendu");
        return result;
    }
    QHash<QString, int> columns;
    for (int i = 0; i < records[0].cells.size(); ++i) {
        // Header names are trimmed and lowercased, so lookups ignore case. A repeated name keeps
        // its last column.
        columns.insert(records[0].cells[i].trimmed().toLower(), i);
    }
    QStringList missing;
    // Only the first kCsvRequiredColumns names must be present; any later column may be missing
    // and reads as empty.
    for (int i = 0; i < kCsvRequiredColumns; ++i) {
        if (!columns.contains(QString::fromLatin1(kCsvColumns[i]).toLower())) {
            missing << QString::fromLatin1(kCsvColumns[i]);
        }
    }
    if (!missing.isEmpty()) {
        result.errors << QStringLiteral("Ligne %1 : colonnes manquantes : %2")
                             .arg(records[0].line)
                             .arg(missing.join(QStringLiteral(", ")));
        return result;
    }
    static const QRegularExpression durationPattern(QStringLiteral("^(\\d{1,4}):([0-5]\\d)$"));
    for (std::size_t r = 1; r < records.size(); ++r) {
        const Record& rec = records[r];
        const auto value = [&](const char* name) {
            const int at = columns.value(QString::fromLatin1(name).toLower(), -1);
            // A missing column or a short row gives an empty value; a cell is trimmed before its
            // apostrophe is removed.
            return at >= 0 && at < rec.cells.size() ? uncell(rec.cells[at].trimmed()) : QString();
        };
        const auto fail = [&](const QString& why) {
            result.errors << QStringLiteral("Ligne %1 : %2").arg(rec.line).arg(why);
        };
        if (rec.unterminated) {
            fail(QStringLiteral("guillemet non refermé"));
            continue;
        }
        // Every row must have exactly as many cells as the header row.
        if (rec.cells.size() != records[0].cells.size()) {
            fail(QStringLiteral("%1 colonnes au lieu de %2")
                     .arg(rec.cells.size())
                     .arg(records[0].cells.size()));
            continue;
        }
        FlightSummary f;
        f.status = FlightStatus::Imported;
        f.departure = value("Origin");
        f.arrival = value("Destination");
        f.departureTime = QDateTime::fromString(value("DepartureTime"), Qt::ISODate);
        if (!f.departureTime.isValid()) {
            fail(QStringLiteral("heure de départ illisible (%1)").arg(value("DepartureTime")));
            continue;
        }
        // Whatever offset the time was written with, it is kept in UTC.
        f.departureTime = f.departureTime.toUTC();
        const auto d = durationPattern.match(value("Duration"));
        if (!d.hasMatch()) {
            fail(QStringLiteral("durée illisible (%1), H:MM attendu").arg(value("Duration")));
            continue;
        }
        // For example, "2:05" gives (2 × 60 + 5) × 60 = 7500 s; the pattern allows up to four hour
        // digits and minutes 00 to 59.
        f.blockSeconds = (d.captured(1).toDouble() * 60 + d.captured(2).toDouble()) * 60;
        bool ok = false;
        const double nm = value("Distance").toDouble(&ok);
        if (!ok || nm < 0 || !std::isfinite(nm)) {
            fail(QStringLiteral("distance illisible (%1)").arg(value("Distance")));
            continue;
        }
        // The file holds nautical miles, and dividing by kKmToNm turns them back into kilometres.
        f.distanceKm = nm / core::kKmToNm;
        f.aircraft.airline = value("Airline");
        f.aircraft.flightNumber = value("FlightNumber");
        f.aircraft.model = value("AircraftType");
        // An empty cell leaves the optional unset; a cell that is not a finite number fails the
        // row.
        const auto optionalNumber = [&](const char* name, std::optional<double>& into) {
            const QString v = value(name);
            if (v.isEmpty()) {
                return true;
            }
            bool parsed = false;
            const double x = v.toDouble(&parsed);
            if (!parsed || !std::isfinite(x)) {
                fail(QStringLiteral("%1 illisible (%2)").arg(QLatin1String(name), v));
                return false;
            }
            into = x;
            return true;
        };
        // Evaluation stops at the first failure, so LandingG is not read, and no second error is
        // listed, when LandingRate fails.
        if (!optionalNumber("LandingRate", f.rateFpm) || !optionalNumber("LandingG", f.peakG)) {
            continue;
        }
        const QString bounces = value("Bounces");
        if (!bounces.isEmpty()) {
            f.bounces = bounces.toInt(&ok);
            // A negative or non-integer bounce count rejects the row.
            if (!ok || f.bounces < 0) {
                fail(QStringLiteral("Bounces illisible (%1)").arg(bounces));
                continue;
            }
        }
        f.runway = value("Runway");
        result.flights.push_back(std::move(f));
    }
    // One bad row discards every parsed flight, so the caller gets either all of the file or only
    // its errors.
    if (!result.errors.isEmpty()) {
        result.flights.clear();
    }
    return result;
}

} // namespace skelvane::logbook
