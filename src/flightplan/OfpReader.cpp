#include "skelvane/flightplan/OfpReader.h"

#include "skelvane/core/Numbers.h"
#include "skelvane/core/Truncate.h"
#include "skelvane/flightplan/Blanks.h"

#include <QHash>
#include <QXmlStreamReader>

#include <optional>

namespace skelvane::flightplan {

namespace {

// The fetcher's own word for an answer that holds a plan.
constexpr char kSuccessStatus[] = "Success";
// Beyond any aircraft the simulator flies, and far inside a 32-bit number of feet.
constexpr double kMaxAltitudeFeet = 100000;
// A long-haul navlog has a few hundred fixes; more is no plan, and would only cost memory.
constexpr qsizetype kMaxFixes = 2000;

// The child elements of a section, by name, with their text (the first of each name counts).
using Values = QHash<QString, QString>;

// Reads the direct children of the element the reader stands on, up to its end tag. A child
// with elements of its own gives its text without them.
Values readValues(QXmlStreamReader& xml)
{
    Values values;
    while (xml.readNextStartElement()) {
        const QString name = xml.name().toString();
        QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
        if (!values.contains(name)) {
            values.insert(name, trimBlanks(text));
        }
    }
    return values;
}

QString quoted(const QString& text)
{
    return QStringLiteral("\u00ab %1 \u00bb").arg(text);
}

// A number field: nullopt with `why` set when it is there but not a number within [min, max];
// `missing` tells an absent or empty field apart.
std::optional<double> numberField(const Values& values, const QString& name, const QString& what,
                                  double min, double max, QString& why, bool& missing)
{
    const QString text = values.value(name);
    missing = text.isEmpty();
    if (missing) {
        why = QStringLiteral("%1 absente").arg(what);
        return std::nullopt;
    }
    const std::optional<double> value = core::parseDouble(text.toStdString());
    if (!value) {
        why = QStringLiteral("%1 %2 illisible").arg(what, quoted(text));
        return std::nullopt;
    }
    if (*value < min || *value > max) {
        why = QStringLiteral("%1 %2 hors limites").arg(what, quoted(text));
        return std::nullopt;
    }
    return value;
}

// The position of a fix or an airport into `record`; false with `why` set when it has none.
bool readPosition(const Values& values, FLIGHT_PLAN& record, QString& why)
{
    bool missing = false;
    const std::optional<double> lat = numberField(
        values, QStringLiteral("pos_lat"), QStringLiteral("latitude"), -90, 90, why, missing);
    if (!lat) {
        return false;
    }
    const std::optional<double> lon = numberField(
        values, QStringLiteral("pos_long"), QStringLiteral("longitude"), -180, 180, why, missing);
    if (!lon) {
        return false;
    }
    record.Latitude = values.value(QStringLiteral("pos_lat"));
    record.Longitude = values.value(QStringLiteral("pos_long"));
    record.Clati = *lat;
    record.CLongi = *lon;
    return true;
}

// An altitude field in feet into `record` (0 when absent); false with `why` set when it is
// there but unusable.
bool readAltitude(const Values& values, const QString& name, FLIGHT_PLAN& record, QString& why)
{
    bool missing = false;
    const std::optional<double> feet =
        numberField(values, name, QStringLiteral("altitude"), -kMaxAltitudeFeet, kMaxAltitudeFeet,
                    why, missing);
    if (!feet) {
        return missing;
    }
    record.Altitude = values.value(name);
    record.CAlti = core::truncateToInt<std::int32_t>(*feet);
    return true;
}

// One record from an airport section (origin, destination); empty `why` when it has a position.
FLIGHT_PLAN airportRecord(const Values& values, QString& why, QStringList& warnings)
{
    FLIGHT_PLAN record;
    record.ICAO = values.value(QStringLiteral("icao_code"));
    record.WICAO = record.ICAO;
    record.TICAO = QStringLiteral("apt");
    if (!readPosition(values, record, why)) {
        return record;
    }
    QString altitudeWhy;
    if (!readAltitude(values, QStringLiteral("elevation"), record, altitudeWhy)) {
        warnings << QStringLiteral("A\u00e9roport %1 : %2, pris \u00e0 0 ft")
                        .arg(record.ICAO, altitudeWhy);
    }
    return record;
}

bool isFetchSuccess(const QString& status)
{
    return status.compare(QLatin1String(kSuccessStatus), Qt::CaseInsensitive) == 0;
}

// The failure an error status names. The fetcher's texts are not documented one by one: the
// pilot is shown the fetcher's own words beside ours.
OfpRead statusFailure(const QString& status)
{
    OfpRead read;
    read.fetchStatus = status;
    const QString lower = status.toLower();
    // A missing plan first: its text may also say "not found".
    if (lower.contains(u"plan") || lower.contains(u"ofp") || lower.contains(u"flight")) {
        read.failure = OfpFailure::NoPlan;
        read.message = QStringLiteral("aucun plan g\u00e9n\u00e9r\u00e9 sur SimBrief pour ce "
                                      "pilote (%1)")
                           .arg(quoted(status));
    } else if (lower.contains(u"unknown") || lower.contains(u"invalid") ||
               lower.contains(u"not found") || lower.contains(u"user")) {
        read.failure = OfpFailure::UnknownPilot;
        read.message =
            QStringLiteral("SimBrief ne conna\u00eet pas ce Pilot ID ou nom d'utilisateur (%1)")
                .arg(quoted(status));
    } else {
        read.failure = OfpFailure::Refused;
        read.message = QStringLiteral("SimBrief a refus\u00e9 la demande (%1)").arg(quoted(status));
    }
    return read;
}

OfpRead failed(OfpFailure failure, const QString& message)
{
    OfpRead read;
    read.failure = failure;
    read.message = message;
    return read;
}

// The sections the plan is made of, as the document holds them, before they become records.
struct Document
{
    QString root;
    bool fetchSeen = false;
    Values fetch;
    Values params;
    Values general;
    Values aircraft;
    std::optional<Values> origin;
    std::optional<Values> destination;
    QList<Values> fixes;
};

// Walks the document once; the sections are the root's children, the fixes the navlog's.
std::optional<QString> readDocument(QXmlStreamReader& xml, Document& doc)
{
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD) {
            // No DTD means no entity declarations to expand and nothing external to fetch.
            return QStringLiteral("document avec d\u00e9claration de type, refus\u00e9");
        }
        if (token != QXmlStreamReader::StartElement) {
            continue;
        }
        doc.root = xml.name().toString();
        if (doc.root != u"OFP") {
            return QStringLiteral("\u00e9l\u00e9ment racine %1 au lieu de %2")
                .arg(quoted(doc.root), quoted(QStringLiteral("OFP")));
        }
        while (xml.readNextStartElement()) {
            const QStringView name = xml.name();
            if (name == u"fetch" && !doc.fetchSeen) {
                doc.fetchSeen = true;
                doc.fetch = readValues(xml);
            } else if (name == u"params" && doc.params.isEmpty()) {
                doc.params = readValues(xml);
            } else if (name == u"general" && doc.general.isEmpty()) {
                doc.general = readValues(xml);
            } else if (name == u"aircraft" && doc.aircraft.isEmpty()) {
                doc.aircraft = readValues(xml);
            } else if (name == u"origin" && !doc.origin) {
                doc.origin = readValues(xml);
            } else if (name == u"destination" && !doc.destination) {
                doc.destination = readValues(xml);
            } else if (name == u"navlog") {
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"fix") {
                        if (doc.fixes.size() == kMaxFixes) {
                            return QStringLiteral("navlog de plus de %1 points").arg(kMaxFixes);
                        }
                        doc.fixes.append(readValues(xml));
                    } else {
                        xml.skipCurrentElement();
                    }
                }
            } else {
                xml.skipCurrentElement(); // the printed plan, weights, weather, ...
            }
        }
        // Whatever follows the root must still be well formed.
        while (!xml.atEnd()) {
            xml.readNext();
        }
    }
    if (xml.hasError()) {
        if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
            return QStringLiteral("document coup\u00e9 avant sa fin (ligne %1)")
                .arg(xml.lineNumber());
        }
        return QStringLiteral("XML mal form\u00e9 (ligne %1, colonne %2 : %3)")
            .arg(xml.lineNumber())
            .arg(xml.columnNumber())
            .arg(xml.errorString());
    }
    if (doc.root.isEmpty()) {
        return QStringLiteral("document vide");
    }
    return std::nullopt;
}

bool isPlannerPoint(const Values& fix)
{
    const QString ident = fix.value(QStringLiteral("ident"));
    return ident == u"TOC" || ident == u"TOD";
}

} // namespace

OfpRead readOfp(const QByteArray& bytes)
{
    if (bytes.size() > kOfpMaxBytes) {
        return failed(OfpFailure::TooLarge,
                      QStringLiteral("r\u00e9ponse de plus de %1 Mo : ce n'est pas un plan "
                                     "SimBrief")
                          .arg(kOfpMaxBytes / (1024 * 1024)));
    }
    if (bytes.trimmed().isEmpty()) {
        return failed(OfpFailure::NotOfp,
                      QStringLiteral("la r\u00e9ponse n'est pas un plan SimBrief : document vide"));
    }
    QXmlStreamReader xml(bytes);
    xml.setNamespaceProcessing(false);
    Document doc;
    if (const std::optional<QString> why = readDocument(xml, doc)) {
        return failed(OfpFailure::NotOfp,
                      QStringLiteral("la r\u00e9ponse n'est pas un plan SimBrief : ") + *why);
    }

    const QString status = doc.fetch.value(QStringLiteral("status"));
    if (doc.fetchSeen && !isFetchSuccess(status)) {
        if (status.startsWith(QLatin1String("Error"), Qt::CaseInsensitive)) {
            return statusFailure(status);
        }
        OfpRead read = failed(
            OfpFailure::Refused,
            QStringLiteral("SimBrief a r\u00e9pondu sans plan (statut %1)").arg(quoted(status)));
        read.fetchStatus = status;
        return read;
    }

    OfpRead read;
    read.fetchStatus = status;
    OfpPlan& plan = read.plan;
    const struct
    {
        const std::optional<Values>& values;
        QString what;
    } airports[] = {{doc.origin, QStringLiteral("de d\u00e9part")},
                    {doc.destination, QStringLiteral("d'arriv\u00e9e")}};
    FLIGHT_PLAN ends[2];
    for (int i = 0; i < 2; ++i) {
        if (!airports[i].values) {
            return failed(OfpFailure::NotOfp,
                          QStringLiteral("la r\u00e9ponse n'est pas un plan SimBrief : "
                                         "pas d'a\u00e9roport %1")
                              .arg(airports[i].what));
        }
        QString why;
        ends[i] = airportRecord(*airports[i].values, why, plan.warnings);
        if (!why.isEmpty()) {
            return failed(OfpFailure::AirportPosition,
                          QStringLiteral("plan SimBrief refus\u00e9 : l'a\u00e9roport %1 %2 n'a "
                                         "pas de position (%3)")
                              .arg(airports[i].what, ends[i].ICAO, why));
        }
    }

    plan.table.append(ends[0]);
    plan.legs.append(OfpLeg{});
    QList<Values> fixes = doc.fixes;
    plan.direct = fixes.isEmpty();
    // The navlog ends at the destination airport and may start at the origin: those come from
    // their own sections, with their elevations.
    const auto isAirport = [](const Values& fix, const QString& icao) {
        return !icao.isEmpty() && fix.value(QStringLiteral("ident")) == icao &&
               fix.value(QStringLiteral("type")) == u"apt";
    };
    if (!fixes.isEmpty() && isAirport(fixes.front(), ends[0].ICAO)) {
        fixes.removeFirst();
    }
    if (!fixes.isEmpty() && isAirport(fixes.back(), ends[1].ICAO)) {
        fixes.removeLast();
    }
    bool enRouteSeen = false;
    for (const Values& fix : std::as_const(fixes)) {
        if (isPlannerPoint(fix)) {
            continue;
        }
        FLIGHT_PLAN record;
        record.ICAO = fix.value(QStringLiteral("ident"));
        record.WICAO = record.ICAO;
        record.TICAO = fix.value(QStringLiteral("type"));
        QString why;
        if (!readPosition(fix, record, why) ||
            !readAltitude(fix, QStringLiteral("altitude_feet"), record, why)) {
            plan.warnings << QStringLiteral("Point %1 laiss\u00e9 de c\u00f4t\u00e9 : %2")
                                 .arg(record.ICAO.isEmpty() ? QStringLiteral("sans nom")
                                                            : record.ICAO,
                                      why);
            continue;
        }
        OfpLeg leg;
        leg.airway = fix.value(QStringLiteral("via_airway"));
        leg.stage = fix.value(QStringLiteral("stage"));
        if (fix.value(QStringLiteral("is_sid_star")) == u"1") {
            // A procedure fix before the first en-route one departs; after it, arrives. A route
            // made of procedures alone tells them apart by the descent.
            leg.procedure = enRouteSeen || leg.stage == u"DSC" ? OfpProcedure::Arrival
                                                               : OfpProcedure::Departure;
        } else {
            enRouteSeen = true;
        }
        plan.table.append(std::move(record));
        plan.legs.append(std::move(leg));
    }
    plan.table.append(ends[1]);
    plan.legs.append(OfpLeg{plan.direct ? QStringLiteral("DCT") : QString(), {}, {}});

    plan.airline = doc.general.value(QStringLiteral("icao_airline"));
    plan.flightNumber = doc.general.value(QStringLiteral("flight_number"));
    plan.aircraftType = doc.aircraft.value(QStringLiteral("icaocode"));
    plan.registration = doc.aircraft.value(QStringLiteral("reg"));
    if (const QString cruise = doc.general.value(QStringLiteral("initial_altitude"));
        !cruise.isEmpty()) {
        const std::optional<double> feet = core::parseDouble(cruise.toStdString());
        if (feet && *feet >= 0 && *feet <= kMaxAltitudeFeet) {
            plan.cruiseAltitude = core::truncateToInt<std::int32_t>(*feet);
        } else {
            plan.warnings
                << QStringLiteral("Altitude de croisi\u00e8re %1 illisible").arg(quoted(cruise));
        }
    }
    if (const QString generated = doc.params.value(QStringLiteral("time_generated"));
        !generated.isEmpty()) {
        const std::optional<long long> seconds = core::parseInt(generated.toStdString());
        // Between 2000 and 2100: anything else is not a date the planner wrote.
        if (seconds && *seconds >= 946684800LL && *seconds < 4102444800LL) {
            plan.generated = QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
        } else {
            plan.warnings << QStringLiteral("Date du plan %1 illisible").arg(quoted(generated));
        }
    }
    return read;
}

} // namespace skelvane::flightplan
