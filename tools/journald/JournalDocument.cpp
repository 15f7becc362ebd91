/*
 * Parses an uploaded journal body into a JournalDocument with a streaming XML reader, and accepts
 * only one fixed shape: a root element whose attributes fill the header fields, then one user
 * element and one informations element directly under it, each at most once. An anonymous
 * AttributeReader wraps one element's attributes. Its text, real and integer calls either store a
 * value or record a message naming the element and attribute. The reading functions chain these
 * calls with && so the first failure stops the chain, and parse returns that reader's message. A
 * DTD, entity reference, processing instruction, non-whitespace text, or an unknown, nested or
 * repeated element ends the parse with an error.
 */
#include "JournalDocument.h"

#include "skelvane/core/Numbers.h"
#include "skelvane/journalformat/JournalFields.h"

#include <QXmlStreamReader>

#include <cmath>
#include <optional>

namespace skelvane::journald {

namespace {

namespace field = journalformat::field;

// Upper bound, in QString characters, on every attribute value; text() checks it after copying, so
// each string field of a parsed document holds at most 512 characters.
constexpr qsizetype kMaxText = 512;

// Reads one element's attributes; the element name serves only to build messages. error() holds
// the message of the latest failed read, so callers read it right after the chain that returned
// false.
class AttributeReader
{
public:
    explicit AttributeReader(QXmlStreamAttributes attributes, QString element)
        : m_attributes(std::move(attributes))
        , m_element(std::move(element))
    {}

    // A missing attribute fails, while an empty one is accepted. On a value that is too long,
    // `into` has already been overwritten when false comes back.
    bool text(const char* name, QString& into)
    {
        const QLatin1String key(name);
        if (!m_attributes.hasAttribute(key)) {
            return fail(name, "is missing");
        }
        into = m_attributes.value(key).toString();
        // The || form returns true for a value within bounds; otherwise fail() records the message
        // and returns false.
        return into.size() <= kMaxText || fail(name, "is too long");
    }

    // Goes through text(), so a missing or overlong value fails with text's message; then both
    // ends of the range are inclusive, e.g. latitude "90" passes and "90.5" fails.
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

    // Unlike real(), no range is checked: any value core::parseInt accepts is stored.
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
    // The message reads element, "/@", attribute, space, reason; returning false lets callers
    // write `return fail(...)`.
    bool fail(const char* name, const char* what)
    {
        m_error = m_element.toStdString() + "/@" + name + " " + what;
        return false;
    }

    QXmlStreamAttributes m_attributes;
    QString m_element;
    std::string m_error;
};

// The version attribute must be present and within length, but its value is not kept in the
// document.
bool readUser(AttributeReader& a, JournalDocument& j)
{
    QString version;
    return a.text(field::kMachine, j.machine) && a.text(field::kUserName, j.userName) &&
           a.text(field::kSessionName, j.sessionName) && a.text(field::kProcessors, j.processors) &&
           a.text(field::kOs, j.os) && a.text(field::kUserVersion, version);
}

// The chain's order decides which bad attribute is reported when several are; latitude and
// longitude are limited to their geographic ranges.
bool readInformations(AttributeReader& a, JournalDocument& j)
{
    constexpr double kAny = 1e12; // altitudes and headings: finite, with room for any sim value
    return a.real(field::kAltitude, j.altitude, -kAny, kAny) &&
           a.real(field::kLatitude, j.latitude, -90, 90) &&
           a.real(field::kLongitude, j.longitude, -180, 180) &&
           a.integer(field::kGroundVelocity, j.groundVelocity) &&
           a.real(field::kHeadingTrue, j.heading, -kAny, kAny) &&
           a.text(field::kAtcType, j.atcType) && a.text(field::kAtcModel, j.atcModel) &&
           a.text(field::kAtcId, j.atcId) && a.text(field::kAtcAirline, j.atcAirline) &&
           a.text(field::kAtcFlightNumber, j.atcFlightNumber) && a.text(field::kTitle, j.title) &&
           a.integer(field::kEngines, j.engines) && a.integer(field::kEngineType, j.engineType) &&
           a.integer(field::kFuelPercent, j.fuelPercent) && a.text(field::kDeparture, j.dep) &&
           a.text(field::kArrival, j.arr);
}

} // namespace

core::Result<JournalDocument> JournalDocument::parse(const QByteArray& body)
{
    // Checked before the reader sees a byte; the service makes the same check earlier to answer
    // 413.
    if (body.size() > kMaxBytes) {
        return core::Error{"journal too large"};
    }
    QXmlStreamReader xml(body);
    JournalDocument j;
    // Counts open elements: each start adds one and each end removes one, so 1 is the root and 2
    // its children.
    int depth = 0;
    bool sawRoot = false, sawUser = false, sawInformations = false;
    // atEnd() also turns true when the reader hits an error, which is checked after the loop.
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        // Returning at the first such token means nothing after it is read.
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
        case QXmlStreamReader::ProcessingInstruction:
            return core::Error{"journal: DTDs, entities and processing instructions are refused"};
        case QXmlStreamReader::StartElement: {
            ++depth;
            if (depth == 1) {
                if (xml.name() != QLatin1String(field::kRoot)) {
                    return core::Error{"journal: the root element is not velmarin.gc2017"};
                }
                // The root's version attribute, like the user's, is required but dropped.
                AttributeReader a(xml.attributes(), QString::fromLatin1(field::kRoot));
                QString version;
                if (!(a.text(field::kVersion, version) && a.text(field::kDate, j.date) &&
                      a.text(field::kSoftware, j.software) && a.text(field::kSimul, j.simul) &&
                      a.text(field::kConnect, j.connect))) {
                    return core::Error{"journal: " + a.error()};
                }
                sawRoot = true;
            } else if (depth == 2 && xml.name() == QLatin1String(field::kUser) && !sawUser) {
                AttributeReader a(xml.attributes(), QString::fromLatin1(field::kUser));
                if (!readUser(a, j)) {
                    return core::Error{"journal: " + a.error()};
                }
                sawUser = true;
            } else if (depth == 2 && xml.name() == QLatin1String(field::kInformations) &&
                       !sawInformations) {
                AttributeReader a(xml.attributes(), QString::fromLatin1(field::kInformations));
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
        // Decrementing lets the sibling after user's end tag be seen at depth 2 again.
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        // Whitespace between elements passes; any other text, at any depth, is refused.
        case QXmlStreamReader::Characters:
            if (!xml.isWhitespace()) {
                return core::Error{"journal: unexpected text"};
            }
            break;
        // Document start and end, comments and other harmless tokens pass without effect.
        default:
            break;
        }
    }
    // A truncated body, such as an unclosed root, ends the loop here with the reader's message.
    if (xml.hasError()) {
        return core::Error{"journal: malformed XML: " + xml.errorString().toStdString()};
    }
    // An empty body, or a root with only one of its two children, is refused here.
    if (!sawRoot || !sawUser || !sawInformations) {
        return core::Error{"journal: the user or informations element is missing"};
    }
    return j;
}

} // namespace skelvane::journald
