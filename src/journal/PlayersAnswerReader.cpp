#include "skelvane/journal/PlayersAnswerReader.h"

#include "skelvane/core/Numbers.h"
#include "skelvane/core/Truncate.h"

#include <QColor>
#include <QXmlStreamReader>

#include <optional>
#include <vector>

namespace skelvane::journal {

namespace {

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

core::Result<std::vector<Child>> readChildren(const QByteArray& answer)
{
    if (answer.size() > kMaxPlayersAnswerBytes) {
        return core::Error{"players answer too large"};
    }
    QXmlStreamReader xml(answer);
    std::vector<Child> children;
    int depth = 0;
    bool sawRoot = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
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
    if (xml.hasError()) {
        return core::Error{"players answer: malformed XML: " + xml.errorString().toStdString()};
    }
    if (!sawRoot) {
        return core::Error{"players answer: no top element"};
    }
    return children;
}

} // namespace

core::Result<void> ReadPlayersAnswer(const QByteArray& answer, map::Map& map,
                                     tracking::TrackingTables& tables,
                                     const DrawPlayerRouteLineFn& drawPlayerRouteLine)
{
    const auto children = readChildren(answer);
    if (!children) {
        return core::Error{children.error()};
    }
    int position = 0;
    for (const Child& child : children.value()) {
        ++position;
        if (!child.isElement) {
            return core::Error{"players answer: child " + std::to_string(position) +
                               " is not an element; the players after it are not read"};
        }
        const QXmlStreamAttributes& a = child.attributes;
        const QString id = attribute(a, "id_ident");
        const int index = tables.FindOrAddPlayer(id, 0, map);
        tables.TabPlayers.modify(
            index, [&](tracking::AI_STRUCT& e) { e.DernierTime = tables.clock().now(); });

        const QString dep = attribute(a, "DEP");
        const QString arr = attribute(a, "ARR");
        QString route;
        if (!isBlank(dep) && !isBlank(arr)) {
            if (!tables.TabPlayers[index].Trace && drawPlayerRouteLine) {
                drawPlayerRouteLine(index, dep, arr, map); // the codes as sent, untrimmed
            }
            tables.TabPlayers.modify(index, [](tracking::AI_STRUCT& e) { e.Trace = true; });
            route =
                QStringLiteral(" [ ") + dep + QStringLiteral(" - ") + arr + QStringLiteral(" ]");
        }
        tables.TabPlayers.modify(index, [&](tracking::AI_STRUCT& e) {
            e.ATC_ID = id;
            e.ObjectID = 0;
            e.POS = tracking::kPosSleeping;
        });

        const auto latitude = number(attribute(a, "latitude"));
        const auto longitude = number(attribute(a, "longitude"));
        const auto altitude = number(attribute(a, "altitude"));
        const auto heading = number(attribute(a, "heading"));
        if (!latitude || !longitude || !altitude || !heading) {
            return core::Error{"players answer: player " + id.toStdString() +
                               " has a position, altitude or heading that is not a number; the "
                               "players after it are not read"};
        }
        const auto wholeAltitude = core::truncateToInt<long long>(*altitude);
        const auto wholeHeading = core::truncateToInt<int>(*heading);
        tables.TabPlayers.modify(index, [&](tracking::AI_STRUCT& e) {
            e.Latitude = *latitude;
            e.Longitude = *longitude;
            e.Altitude = static_cast<double>(wholeAltitude);
            e.Heading = wholeHeading;
        });

        const core::MarkerHandle marker = tables.TabPlayers[index].Marker;
        map.setPosition(marker, *latitude, *longitude);
        map.setAngle(marker, wholeHeading);
        map.setVisible(marker, true);
        map.setColor(marker, QColor(136, 102, 153));
        map.setDescription(
            marker, attribute(a, "id_atc_airline") + QStringLiteral("  ") + id + route +
                        QStringLiteral("\r\n") + attribute(a, "ATC_MODEL") + QLatin1Char(' ') +
                        attribute(a, "atc_id") + QLatin1Char(' ') +
                        QString::fromStdString(core::formatInt(wholeAltitude)) +
                        QStringLiteral("ft ") + attribute(a, "vitesse") + QStringLiteral("Kts "));
    }
    return {};
}

} // namespace skelvane::journal
