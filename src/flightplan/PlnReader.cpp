#include "skelvane/flightplan/PlnReader.h"

#include "skelvane/flightplan/Blanks.h"
#include "skelvane/flightplan/Coordinates.h"

#include <QFile>
#include <QXmlStreamReader>

namespace skelvane::flightplan {

namespace {

// One "ATCWaypoint" element as the document holds it, before it becomes a record.
struct WaypointElement
{
    QString id;
    QString type;
    QString position;
    std::string error; // a value element that holds more than one text
};

// The text content of the element the reader stands on, consuming it up to its end tag.
// Like a document model's "text of an element", it fails when the element holds anything
// but a single text (or CDATA) node; blank text between nodes does not count as a node.
bool readValueText(QXmlStreamReader& xml, QString& text)
{
    enum class Node { Text, CData, Other };
    QList<Node> nodes;
    text.clear();
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::EndElement:
            return nodes.isEmpty() || (nodes.size() == 1 && nodes.front() != Node::Other);
        case QXmlStreamReader::Characters:
            if (xml.isCDATA()) {
                nodes.append(Node::CData);
                text += xml.text();
            } else if (!xml.isWhitespace()) {
                // Entity references split a text into several tokens; it is still one node.
                if (nodes.isEmpty() || nodes.back() != Node::Text) {
                    nodes.append(Node::Text);
                }
                text += xml.text();
            }
            break;
        case QXmlStreamReader::StartElement:
            nodes.append(Node::Other);
            xml.skipCurrentElement();
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference:
            nodes.append(Node::Other);
            break;
        default:
            break;
        }
    }
    return false;
}

// Reads the "ATCWaypoint" element the reader stands on, up to its end tag.
WaypointElement readWaypointElement(QXmlStreamReader& xml)
{
    WaypointElement waypoint;
    for (const QXmlStreamAttribute& attribute : xml.attributes()) {
        if (attribute.qualifiedName() == u"id") {
            waypoint.id = attribute.value().toString();
            break;
        }
    }
    bool typeSeen = false;
    bool positionSeen = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            break;
        }
        if (token != QXmlStreamReader::StartElement) {
            continue;
        }
        // A copy: the reader's view of the name ends with the next token.
        const QString name = xml.qualifiedName().toString();
        QString* target = nullptr;
        if (name == u"ATCWaypointType" && !typeSeen) {
            typeSeen = true;
            target = &waypoint.type;
        } else if (name == u"WorldPosition" && !positionSeen) {
            positionSeen = true;
            target = &waypoint.position;
        }
        if (!target) {
            xml.skipCurrentElement();
        } else if (!readValueText(xml, *target) && waypoint.error.empty()) {
            waypoint.error = name.toStdString() + " holds more than a single text";
        }
    }
    return waypoint;
}

} // namespace

void SplitWorldPosition(const QString& text, FLIGHT_PLAN& record)
{
    QStringView rest(text);
    const auto takeField = [&rest]() {
        const qsizetype comma = rest.indexOf(u',');
        if (comma < 0) {
            return QString(); // no comma ends it: the field is empty, the rest stays whole
        }
        const QString field = trimBlanks(rest.first(comma));
        rest = rest.sliced(comma + 1);
        return field;
    };
    record.Latitude = takeField().remove(u'"');
    record.Longitude = takeField().remove(u'"');
    record.Altitude = trimBlanks(rest);
}

core::Result<void> readPlnFlightPlanData(const QByteArray& bytes, FlightPlanTable& table)
{
    // The whole document is checked before any waypoint is appended, as loading a document
    // model would: a file that is not well-formed adds nothing.
    QXmlStreamReader xml(bytes);
    xml.setNamespaceProcessing(false);
    QList<WaypointElement> waypoints;
    int depth = 0; // of the element the next start tag opens
    bool rootIsDocument = false;
    bool planSeen = false;
    bool inPlan = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            // No DTD means no entity declarations to expand and nothing external to fetch.
            return core::Error{"plan files with a document type declaration are not read"};
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.qualifiedName();
            if (depth == 0) {
                rootIsDocument = name == u"SimBase.Document";
            } else if (depth == 1 && rootIsDocument && !planSeen &&
                       name == u"FlightPlan.FlightPlan") {
                planSeen = true;
                inPlan = true;
            } else if (depth == 2 && inPlan && name == u"ATCWaypoint") {
                waypoints.append(readWaypointElement(xml));
                break;
            }
            ++depth;
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            if (depth == 1) {
                inPlan = false;
            }
            break;
        default:
            break;
        }
    }
    if (xml.hasError()) {
        return core::Error{"not a well-formed plan (line " + std::to_string(xml.lineNumber()) +
                           ", column " + std::to_string(xml.columnNumber()) +
                           "): " + xml.errorString().toStdString()};
    }

    for (qsizetype i = 0; i < waypoints.size(); ++i) {
        const WaypointElement& element = waypoints[i];
        if (!element.error.empty()) {
            return core::Error{"waypoint " + std::to_string(i) + ": " + element.error};
        }
        FLIGHT_PLAN record;
        record.ICAO = trimBlanks(element.id);
        record.WICAO = record.ICAO;
        record.TICAO = trimBlanks(element.type);
        SplitWorldPosition(element.position, record);
        record.CAlti = 0;
        table.append(std::move(record));
    }
    return convertWaypointTexts(table);
}

core::Result<void> ReadPlnFlightPlan(const QString& fileName, FlightPlanTable& table)
{
    const std::string name = fileName.toStdString();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return core::Error{"Cannot open " + name + ": " + file.errorString().toStdString()};
    }
    const QByteArray bytes = file.read(kPlnMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        return core::Error{"Cannot read " + name + ": " + file.errorString().toStdString()};
    }
    if (bytes.size() > kPlnMaxFileSize) {
        return core::Error{"Cannot read " + name + ": the file is larger than " +
                           std::to_string(kPlnMaxFileSize / (1024 * 1024)) + " MB"};
    }
    if (core::Result<void> read = readPlnFlightPlanData(bytes, table); !read) {
        return core::Error{name + ": " + read.error()};
    }
    return {};
}

} // namespace skelvane::flightplan
