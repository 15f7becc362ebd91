#include "JournalDocument.h"

#include "skelvane/core/Numbers.h"

#include <QXmlStreamReader>

#include <cmath>
#include <optional>

namespace skelvane::journald {

namespace {

constexpr qsizetype kMaxText = 512;

class AttributeReader
{
public:
    explicit AttributeReader(QXmlStreamAttributes attributes, QString element)
        : m_attributes(std::move(attributes))
        , m_element(std::move(element))
    {}

    bool text(const char* name, QString& into)
    {
        const QLatin1String key(name);
        if (!m_attributes.hasAttribute(key)) {
            return fail(name, "is missing");
        }
        into = m_attributes.value(key).toString();
        return into.size() <= kMaxText || fail(name, "is too long");
    }

    bool real(const char* name, double& into, double low, double high)
    {
        QString t;
        if (!text(name, t)) {
            return false;
        }
        const auto v = core::parseDouble(t.toStdString());
        if (!v || *v < low || *v > high) {
            return fail(name, "is not a number in range");
        }
        into = *v;
        return true;
    }

    bool integer(const char* name, std::int64_t& into)
    {
        QString t;
        if (!text(name, t)) {
            return false;
        }
        const auto v = core::parseInt(t.toStdString());
        if (!v) {
            return fail(name, "is not a whole number");
        }
        into = *v;
        return true;
    }

    const std::string& error() const { return m_error; }

private:
    bool fail(const char* name, const char* what)
    {
        m_error = m_element.toStdString() + "/@" + name + " " + what;
        return false;
    }

    QXmlStreamAttributes m_attributes;
    QString m_element;
    std::string m_error;
};

bool readUser(AttributeReader& a, JournalDocument& j)
{
    QString version;
    return a.text("MACHINE", j.machine) && a.text("USERNAME", j.userName) &&
           a.text("SESSIONNAME", j.sessionName) && a.text("NUMBER_OF_PROCESSORS", j.processors) &&
           a.text("OS", j.os) && a.text("Version", version);
}

bool readInformations(AttributeReader& a, JournalDocument& j)
{
    constexpr double kAny = 1e12; // altitudes and headings: finite, with room for any sim value
    return a.real("INFOSITU_PLANE_ALTITUDE", j.altitude, -kAny, kAny) &&
           a.real("INFOSITU_PLANE_LATITUDE", j.latitude, -90, 90) &&
           a.real("INFOSITU_PLANE_LONGITUDE", j.longitude, -180, 180) &&
           a.integer("INFOSITU_GROUND_VELOCITY", j.groundVelocity) &&
           a.real("INFOSITU_PLANE_HEADING_DEGREES_TRUE", j.heading, -kAny, kAny) &&
           a.text("INFOSITU_AS_DATA_ATC_TYPE", j.atcType) &&
           a.text("INFOSITU_AS_DATA_ATC_MODEL", j.atcModel) &&
           a.text("INFOSITU_AS_DATA_ATC_ID", j.atcId) &&
           a.text("INFOSITU_AS_DATA_ATC_AIRLINE", j.atcAirline) &&
           a.text("INFOSITU_AS_DATA_ATC_FLIGHT_NUMBER", j.atcFlightNumber) &&
           a.text("INFOSITU_AS_DATA_TITLE", j.title) &&
           a.integer("INFO_MOTEUR_NOMBRE", j.engines) &&
           a.integer("INFO_MOTEUR_TYPE", j.engineType) &&
           a.integer("FUEL_POURCENT", j.fuelPercent) && a.text("DEP", j.dep) &&
           a.text("ARR", j.arr);
}

} // namespace

core::Result<JournalDocument> JournalDocument::parse(const QByteArray& body)
{
    if (body.size() > kMaxBytes) {
        return core::Error{"journal too large"};
    }
    QXmlStreamReader xml(body);
    JournalDocument j;
    int depth = 0;
    bool sawRoot = false, sawUser = false, sawInformations = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
        case QXmlStreamReader::ProcessingInstruction:
            return core::Error{"journal: DTDs, entities and processing instructions are refused"};
        case QXmlStreamReader::StartElement: {
            ++depth;
            if (depth == 1) {
                if (xml.name() != QLatin1String("velmarin.gc2017")) {
                    return core::Error{"journal: the root element is not velmarin.gc2017"};
                }
                AttributeReader a(xml.attributes(), QStringLiteral("velmarin.gc2017"));
                QString version;
                if (!(a.text("version", version) && a.text("date", j.date) &&
                      a.text("Software", j.software) && a.text("SIMUL", j.simul) &&
                      a.text("CONNECT", j.connect))) {
                    return core::Error{"journal: " + a.error()};
                }
                sawRoot = true;
            } else if (depth == 2 && xml.name() == QLatin1String("user") && !sawUser) {
                AttributeReader a(xml.attributes(), QStringLiteral("user"));
                if (!readUser(a, j)) {
                    return core::Error{"journal: " + a.error()};
                }
                sawUser = true;
            } else if (depth == 2 && xml.name() == QLatin1String("informations") &&
                       !sawInformations) {
                AttributeReader a(xml.attributes(), QStringLiteral("informations"));
                if (!readInformations(a, j)) {
                    return core::Error{"journal: " + a.error()};
                }
                sawInformations = true;
            } else {
                return core::Error{"journal: unexpected element " +
                                   xml.name().toString().toStdString()};
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (!xml.isWhitespace()) {
                return core::Error{"journal: unexpected text"};
            }
            break;
        default:
            break;
        }
    }
    if (xml.hasError()) {
        return core::Error{"journal: malformed XML: " + xml.errorString().toStdString()};
    }
    if (!sawRoot || !sawUser || !sawInformations) {
        return core::Error{"journal: the user or informations element is missing"};
    }
    return j;
}

} // namespace skelvane::journald
