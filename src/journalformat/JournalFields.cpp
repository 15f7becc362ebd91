/*
 * Builds the journal document and the values it carries: the machine environment, the file name,
 * cleaned ATC texts and the fuel percentage. writeJournalDocument encrypts the three identity
 * names first and writes nothing if any of them fails. It then writes the root, a user element and
 * an informations element with QXmlStreamWriter. Free texts pass through xmlSafe and decimals
 * through fixed eight-digit formatting. Every function works only on its arguments, the process
 * environment or the system calls it makes.
 */
#include "skelvane/journalformat/JournalFields.h"

#include "skelvane/core/Numbers.h"
#include "skelvane/core/Truncate.h"
#include "skelvane/journalformat/IdentityCipher.h"

#include <QSysInfo>
#include <QThread>
#include <QXmlStreamWriter>

#include <array>

#ifndef Q_OS_WIN
#include <sys/utsname.h>
#endif

namespace skelvane::journalformat {

namespace {

// Only ASCII a-z is upcased, so locale rules never apply and accented letters are left as they
// are: "tt:x" becomes "TT:X", and "é" stays "é".
QString upperAscii(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) {
            c = QChar(c.unicode() - 'a' + 'A');
        }
    }
    return out;
}

// The text is upcased first so the uppercase fragments match whatever case the simulator used.
// Each fragment is removed wherever it occurs, in array order, and the text is then cut at the
// first remaining dot. For example, "tt:atccom.atc_name Cessna.0.text" becomes "CESSNA".
QString cleanWith(const QString& text, const std::array<const char*, 7>& fragments)
{
    QString out = upperAscii(text);
    for (const char* fragment : fragments) {
        out.remove(QLatin1String(fragment), Qt::CaseSensitive);
    }
    const qsizetype dot = out.indexOf(QLatin1Char('.'));
    return dot < 0 ? out : out.left(dot);
}

// XML 1.0 cannot hold most control characters, even as references; a stray one in a
// simulator text would otherwise stop every journal. They become "?", as characters that
// Windows-1252 cannot hold do.
QString xmlSafe(QString value)
{
    for (QChar& c : value) {
        const char16_t u = c.unicode();
        // Tab, line feed and carriage return are kept. Every other character below 0x20, as well
        // as U+FFFE and U+FFFF, becomes "?".
        if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF) {
            c = QLatin1Char('?');
        }
    }
    return value;
}

QString number(double value)
{
    return QString::fromStdString(core::formatFixed(value, 8));
}

} // namespace

// The Windows variable names are read first, on every system; elsewhere only those left empty are
// filled in.
JournalEnvironment JournalEnvironment::fromSystem()
{
    JournalEnvironment env;
    env.computerName = qEnvironmentVariable("COMPUTERNAME");
    env.userName = qEnvironmentVariable("USERNAME");
    env.sessionName = qEnvironmentVariable("SESSIONNAME");
    env.numberOfProcessors = qEnvironmentVariable("NUMBER_OF_PROCESSORS");
    env.os = qEnvironmentVariable("OS");
#ifndef Q_OS_WIN
    if (env.computerName.isEmpty()) {
        env.computerName = QSysInfo::machineHostName();
    }
    if (env.userName.isEmpty()) {
        // USER is used, or LOGNAME when USER is unset.
        env.userName = qEnvironmentVariable("USER", qEnvironmentVariable("LOGNAME"));
    }
    if (env.sessionName.isEmpty()) {
        env.sessionName = qEnvironmentVariable("XDG_SESSION_TYPE");
    }
    if (env.numberOfProcessors.isEmpty()) {
        env.numberOfProcessors = QString::number(QThread::idealThreadCount());
    }
    if (env.os.isEmpty()) {
        utsname names{};
        // This is the system name from uname, or Qt's kernel type when uname fails.
        env.os =
            uname(&names) == 0 ? QString::fromLocal8Bit(names.sysname) : QSysInfo::kernelType();
    }
#endif
    return env;
}

// Control characters, DEL and any of \/:*?"<>| become "_", so "PC:1" gives "PC_1". The time keeps
// its three millisecond digits.
QString journalFileName(const QDateTime& localTime, const QString& computerName)
{
    QString name = computerName;
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || QStringView(u"\\/:*?\"<>|").contains(c)) {
            c = QLatin1Char('_');
        }
    }
    return localTime.toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")) + QLatin1Char('_') + name +
           QStringLiteral(".xml");
}

QString cleanAtcType(const QString& text)
{
    return cleanWith(text,
                     {"TT:ATCCOM.ATC_NAME_", "TT:ATCCOM.ATC_NAME ", "TT.ATCCOM.ATC_NAME_",
                      "TT.ATCCOM.ATC_NAME ", "TCCOM.ATC_NAME_", "TCCOM.ATC_NAME ", ".0.TEXT"});
}

QString cleanAtcModel(const QString& text)
{
    return cleanWith(text,
                     {"TT:ATCCOM.AC_MODEL ", "TT:ATCCOM.AC_MODEL_", "TT.ATCCOM.AC_MODEL ",
                      "TT.ATCCOM.AC_MODEL_", "TCCOM.AC_MODEL ", "TCCOM.AC_MODEL_", ".0.TEXT"});
}

qint64 fuelPercent(double quantity, double capacity)
{
    // Only an exact zero capacity is caught here; any other value is divided.
    if (capacity == 0.0) {
        return 0; // no tank: the quotient means nothing
    }
    // For example, 37.5 of 50 gives 75, and 33.9 of 100 gives 33.9 and then 33.
    return core::truncateToInt<qint64>(quantity / capacity * 100.0);
}

core::Result<QByteArray> writeJournalDocument(const QDateTime& localTime,
                                              const JournalEnvironment& environment,
                                              const FieldPasswords& passwords,
                                              const JournalFields& fields,
                                              const JournalVersions& versions)
{
    // All three names are encrypted before any XML is written, so a failure returns an error and
    // never a partial document.
    const auto machine = EncryptString(environment.computerName, passwords.machine);
    const auto user = EncryptString(environment.userName, passwords.user);
    const auto session = EncryptString(environment.sessionName, passwords.session);
    // The first failure, in the order machine, user, session, gives the error message.
    for (const auto* r : {&machine, &user, &session}) {
        if (!r->ok()) {
            return core::Error{"journal not written: " + r->error()};
        }
    }

    const auto name = [](const char* n) { return QString::fromLatin1(n); };
    QByteArray document;
    QXmlStreamWriter xml(&document);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();

    xml.writeStartElement(name(field::kRoot));
    xml.writeAttribute(name(field::kVersion), QStringLiteral("1.0"));
    xml.writeAttribute(name(field::kDate),
                       localTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    xml.writeAttribute(name(field::kSoftware), xmlSafe(versions.software));
    xml.writeAttribute(name(field::kSimul), xmlSafe(versions.simulator));
    xml.writeAttribute(name(field::kConnect), xmlSafe(versions.connect));

    xml.writeEmptyElement(name(field::kUser));
    // These values are Base64 text and so need no xmlSafe.
    xml.writeAttribute(name(field::kMachine), machine.value());
    xml.writeAttribute(name(field::kUserName), user.value());
    xml.writeAttribute(name(field::kSessionName), session.value());
    xml.writeAttribute(name(field::kProcessors), xmlSafe(environment.numberOfProcessors));
    xml.writeAttribute(name(field::kOs), xmlSafe(environment.os));
    xml.writeAttribute(name(field::kUserVersion), QStringLiteral("1.0"));

    const JournalFields& f = fields;
    xml.writeEmptyElement(name(field::kInformations));
    xml.writeAttribute(name(field::kAltitude), number(f.indicatedAltitude));
    xml.writeAttribute(name(field::kLatitude), number(f.planeLatitude));
    xml.writeAttribute(name(field::kLongitude), number(f.planeLongitude));
    // The ground speed is an integer, written as a whole number rather than through number().
    xml.writeAttribute(name(field::kGroundVelocity), QString::number(f.groundVelocity));
    // True heading as gyro heading plus magnetic variation, deliberately not wrapped to 0-360.
    xml.writeAttribute(name(field::kHeadingTrue), number(f.planeHeadingDegreesGyro + f.magvar));
    // xmlSafe runs before cleaning, so a replaced control character ends up as "?" in the cleaned,
    // upcased text.
    xml.writeAttribute(name(field::kAtcType), cleanAtcType(xmlSafe(f.atcType)));
    xml.writeAttribute(name(field::kAtcModel), cleanAtcModel(xmlSafe(f.atcModelFull)));
    xml.writeAttribute(name(field::kAtcId), xmlSafe(f.atcId));
    xml.writeAttribute(name(field::kAtcAirline), xmlSafe(f.atcAirline));
    xml.writeAttribute(name(field::kAtcFlightNumber), xmlSafe(f.atcFlightNumber));
    xml.writeAttribute(name(field::kTitle), xmlSafe(f.title));
    xml.writeAttribute(name(field::kEngines), QString::number(f.numberOfEngines));
    xml.writeAttribute(name(field::kEngineType), QString::number(f.engineType));
    xml.writeAttribute(name(field::kFuelPercent),
                       QString::number(fuelPercent(f.fuelTotalQuantity, f.fuelTotalCapacity)));
    xml.writeAttribute(name(field::kDeparture), xmlSafe(f.aiTrafficFromAirport));
    xml.writeAttribute(name(field::kArrival), xmlSafe(f.aiTrafficToAirport));

    // Only the root needs closing here; each empty element is closed as soon as the writer moves
    // on.
    xml.writeEndElement();
    xml.writeEndDocument();
    // hasError reports a failure to write to the document's device.
    if (xml.hasError()) {
        return core::Error{"journal not written: the XML writer failed"};
    }
    return document;
}

} // namespace skelvane::journalformat
