/*
 * Turns the server's players answer into table entries and map markers in two stages. readChildren
 * checks the size, decodes by the Content-Type charset, refuses DTDs and entities, and collects
 * the attributes of each child of the top element without touching any state. parsePlayersAnswer
 * turns those children into PlayerReports: it skips positions that Map rejects and stops at the
 * first non-element or non-numeric player. applyPlayersAnswer then writes each report, in order,
 * into TabPlayers and its marker. ReadPlayersAnswer chains the two stages.
 */
#include "skelvane/journal/PlayersAnswerReader.h"

#include "skelvane/core/Numbers.h"
#include "skelvane/core/Text8.h"
#include "skelvane/core/Truncate.h"
#include "skelvane/journalformat/PlayersFields.h"
#include "skelvane/tracking/RouteLines.h"

#include <QColor>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <optional>
#include <vector>

namespace skelvane::journal {

namespace {

namespace player = journalformat::player;

// One child of the top element as read in the first pass; nothing is applied until the whole
// document has proved well-formed.
struct Child
{
    bool isElement = false;
    QXmlStreamAttributes attributes;
};

QString attribute(const QXmlStreamAttributes& attributes, const char* name)
{
    return attributes.value(QLatin1String(name)).toString(); // absent: empty
}

// Every code unit at or below 0x20 (space and control characters) counts as blank, so an empty or
// absent airport code counts as blank too.
bool isBlank(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x20) {
            return false;
        }
    }
    return true;
}

std::optional<double> number(const QString& text)
{
    return core::parseDouble(text.toStdString());
}

// The charset parameter of a Content-Type value, in lower case; empty when there is none.
QByteArray charsetOf(const QByteArray& contentType)
{
    // Part 0 is the media type, so the scan starts at 1. For example, text/xml; Charset="UTF-8"
    // matches "Charset" in any case, loses its quotes and gives "utf-8".
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals < 0 || part.first(equals).trimmed().toLower() != "charset") {
            continue;
        }
        QByteArray value = part.sliced(equals + 1).trimmed();
        // The size check keeps a lone quote character from being sliced to a negative length.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            value = value.sliced(1, value.size() - 2);
        }
        return value.toLower();
    }
    return {};
}

// The answer's text in the charset the header declares.
core::Result<QString> decodeAnswer(const QByteArray& answer, const QByteArray& charset)
{
    // The charset is already in lower case here. A few common names are matched directly, and any
    // other name goes to QStringDecoder.
    if (charset == "utf-8" || charset == "utf8") {
        return QString::fromUtf8(answer);
    }
    if (charset == "windows-1252" || charset == "cp1252" || charset == "x-cp1252") {
        return QString::fromStdString(
            core::decodeWindows1252(std::string_view(answer.constData(), answer.size())));
    }
    if (charset == "iso-8859-1" || charset == "iso8859-1" || charset == "iso_8859-1" ||
        charset == "latin1" || charset == "l1" || charset == "us-ascii") {
        return QString::fromLatin1(answer);
    }
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid()) {
        return core::Error{"players answer: unknown charset \"" + charset.toStdString() + '"'};
    }
    QString text = decoder.decode(answer);
    // An invalid byte sequence for the named charset fails the whole answer instead of being
    // passed on with replacement characters.
    if (decoder.hasError()) {
        return core::Error{"players answer: not valid " + charset.toStdString()};
    }
    return text;
}

core::Result<std::vector<Child>> readChildren(const QByteArray& answer,
                                              const QByteArray& contentType)
{
    // The size limit is checked before any decoding or parsing work.
    if (answer.size() > kMaxPlayersAnswerBytes) {
        return core::Error{"players answer too large"};
    }
    QXmlStreamReader xml;
    if (const QByteArray charset = charsetOf(contentType); charset.isEmpty()) {
        xml.addData(answer);
    } else {
        // Text handed over already decoded: the reader ignores the declaration's encoding.
        const core::Result<QString> text = decodeAnswer(answer, charset);
        if (!text) {
            return core::Error{text.error()};
        }
        xml.addData(text.value());
    }
    std::vector<Child> children;
    // depth counts the open elements: 1 is the top element and 2 its children. Elements nested
    // deeper are ignored.
    int depth = 0;
    bool sawRoot = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // Reading stops at the first DTD or unresolved entity reference, before the rest of the
        // document is seen.
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            return core::Error{"players answer: DTDs and entities are refused"};
        }
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 1) {
                if (xml.name() != QLatin1String("velmarin.gc2017")) {
                    return core::Error{"players answer: the top element is not velmarin.gc2017"};
                }
                sawRoot = true;
            } else if (depth == 2) {
                children.push_back({true, xml.attributes()});
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (depth == 1 && (token == QXmlStreamReader::Comment ||
                                  token == QXmlStreamReader::ProcessingInstruction ||
                                  (token == QXmlStreamReader::Characters && !xml.isWhitespace()))) {
            children.push_back({false, {}}); // a child that is not an element
        }
    }
    // Some errors, such as a premature end, show only after the loop. Returning here drops every
    // child already collected, so a malformed answer changes nothing.
    if (xml.hasError()) {
        return core::Error{"players answer: malformed XML: " + xml.errorString().toStdString()};
    }
    if (!sawRoot) {
        return core::Error{"players answer: no top element"};
    }
    return children;
}

} // namespace

core::Result<PlayersAnswer> parsePlayersAnswer(const QByteArray& answer,
                                               const QByteArray& contentType)
{
    const auto children = readChildren(answer, contentType);
    if (!children) {
        return core::Error{children.error()};
    }
    PlayersAnswer out;
    // The position is 1-based and counts non-elements too: when the third child is a comment, the
    // stop message names child 3.
    int position = 0;
    for (const Child& child : children.value()) {
        ++position;
        if (!child.isElement) {
            out.stop = "players answer: child " + std::to_string(position) +
                       " is not an element; the players after it are not read";
            break;
        }
        const QXmlStreamAttributes& a = child.attributes;
        PlayerReport p;
        p.id = attribute(a, player::kIdent);
        p.dep = attribute(a, player::kDeparture);
        p.arr = attribute(a, player::kArrival);
        p.airline = attribute(a, player::kAirline);
        p.model = attribute(a, player::kModel);
        p.atcId = attribute(a, player::kAtcId);
        p.speed = attribute(a, player::kSpeed);
        const auto latitude = number(attribute(a, player::kLatitude));
        const auto longitude = number(attribute(a, player::kLongitude));
        const auto altitude = number(attribute(a, player::kAltitude));
        const auto heading = number(attribute(a, player::kHeading));
        // The failing player is still pushed, without hasNumbers, so the apply step sets its time,
        // id and route before it returns the stop reason.
        if (!latitude || !longitude || !altitude || !heading) {
            out.stop = "players answer: player " + p.id.toStdString() +
                       " has a position, altitude or heading that is not a number; the "
                       "players after it are not read";
            out.players.push_back(std::move(p));
            break;
        }
        if (!map::Map::isValidPosition(*latitude, *longitude)) {
            // Skipped players are counted but never pushed, so they touch neither the tables nor
            // the map.
            ++out.skipped; // a marker there could not be drawn, nor placed in the map's grid
            continue;
        }
        p.hasNumbers = true;
        p.latitude = *latitude;
        p.longitude = *longitude;
        // Both values are truncated toward zero, as PlayerReport states: an altitude of 35000.9
        // becomes 35000 and a heading of 359.7 becomes 359.
        p.altitude = core::truncateToInt<long long>(*altitude);
        p.heading = core::truncateToInt<int>(*heading);
        out.players.push_back(std::move(p));
    }
    return out;
}

core::Result<void> applyPlayersAnswer(const PlayersAnswer& answer, map::Map& map,
                                      tracking::TrackingTables& tables,
                                      const DrawPlayerRouteLineFn& drawPlayerRouteLine)
{
    for (const PlayerReport& p : answer.players) {
        // known must be taken before FindOrAddPlayer changes the table. When the id was absent and
        // the returned index is below the old size (say index 2 of 5), another player's slot was
        // reused. An index of 5 would mean a fresh entry was appended.
        const bool known = tables.TabPlayers.indexOf(p.id) >= 0;
        const int before = tables.TabPlayers.size();
        const int index = tables.FindOrAddPlayer(p.id, 0, map);
        tables.TabPlayers.modify(index, [&](tracking::AI_STRUCT& e) {
            if (!known && index < before) {
                // A slot handed over: the previous occupant's route goes with it.
                tracking::RouteLines::removeRouteLines(e, map);
            }
            e.DernierTime = tables.clock().now();
        });

        QString route;
        if (!isBlank(p.dep) && !isBlank(p.arr)) {
            // Trace is set even when no drawing function is given, so the route is asked for at
            // most once while Trace stays set.
            if (!tables.TabPlayers[index].Trace && drawPlayerRouteLine) {
                drawPlayerRouteLine(index, p.dep, p.arr, map); // the codes as sent, untrimmed
            }
            tables.TabPlayers.modify(index, [](tracking::AI_STRUCT& e) { e.Trace = true; });
            // For example, LFPG and EGLL give " [ LFPG - EGLL ]" for the marker description.
            route = QStringLiteral(" [ ") + p.dep + QStringLiteral(" - ") + p.arr +
                    QStringLiteral(" ]");
        }
        tables.TabPlayers.modify(index, [&](tracking::AI_STRUCT& e) {
            e.ATC_ID = p.id;
            e.ObjectID = 0;
            e.POS = tracking::kPosSleeping;
        });
        // For the stopping player the entry keeps the time, id and state just written, its marker
        // is left as it was, and the stop reason is returned at once.
        if (!p.hasNumbers) {
            return core::Error{answer.stop};
        }
        tables.TabPlayers.modify(index, [&](tracking::AI_STRUCT& e) {
            e.Latitude = p.latitude;
            e.Longitude = p.longitude;
            e.Altitude = static_cast<double>(p.altitude);
            e.Heading = p.heading;
        });

        const core::MarkerHandle marker = tables.TabPlayers[index].Marker;
        map.setPosition(marker, p.latitude, p.longitude);
        map.setAngle(marker, p.heading);
        map.setVisible(marker, true);
        map.setColor(marker, QColor(136, 102, 153));
        // The description has two lines joined by CRLF: airline, two spaces, id and route; then
        // model, ATC id, formatted altitude with "ft", and speed with "Kts".
        map.setDescription(marker, p.airline + QStringLiteral("  ") + p.id + route +
                                       QStringLiteral("\r\n") + p.model + QLatin1Char(' ') +
                                       p.atcId + QLatin1Char(' ') +
                                       QString::fromStdString(core::formatInt(p.altitude)) +
                                       QStringLiteral("ft ") + p.speed + QStringLiteral("Kts "));
    }
    // The stop reason is still set here when reading ended at a non-element child after players
    // with numbers. Those players stay applied and the error is still returned.
    if (!answer.stop.empty()) {
        return core::Error{answer.stop};
    }
    return {};
}

core::Result<void> ReadPlayersAnswer(const QByteArray& answer, map::Map& map,
                                     tracking::TrackingTables& tables,
                                     const DrawPlayerRouteLineFn& drawPlayerRouteLine)
{
    // No Content-Type is passed, so only the XML rules decide the encoding.
    const auto parsed = parsePlayersAnswer(answer);
    if (!parsed) {
        return core::Error{parsed.error()};
    }
    return applyPlayersAnswer(parsed.value(), map, tables, drawPlayerRouteLine);
}

} // namespace skelvane::journal
