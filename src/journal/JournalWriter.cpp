#include "skelvane/journal/JournalWriter.h"

#include "skelvane/core/Numbers.h"
#include "skelvane/core/Truncate.h"
#include "skelvane/journal/IdentityCipher.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QThread>
#include <QXmlStreamWriter>

#include <array>
#include <chrono>

#ifndef Q_OS_WIN
#include <sys/utsname.h>
#endif

namespace skelvane::journal {

namespace {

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
        if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF) {
            c = QLatin1Char('?');
        }
    }
    return value;
}

QString text(const std::string& utf8)
{
    return xmlSafe(QString::fromStdString(utf8));
}

QString number(double value)
{
    return QString::fromStdString(core::formatFixed(value, 8));
}

} // namespace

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
        env.os =
            uname(&names) == 0 ? QString::fromLocal8Bit(names.sysname) : QSysInfo::kernelType();
    }
#endif
    return env;
}

JournalWriter::JournalWriter(QString programDir, JournalEnvironment environment,
                             FieldPasswords passwords, const core::Clock& clock, QTimeZone zone)
    : m_programDir(std::move(programDir))
    , m_environment(std::move(environment))
    , m_passwords(std::move(passwords))
    , m_clock(clock)
    , m_zone(zone)
{}

QString JournalWriter::logFolder() const
{
    return QDir(m_programDir).filePath(QStringLiteral("log"));
}

QDateTime JournalWriter::localNow() const
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch())
            .count();
    return QDateTime::fromMSecsSinceEpoch(ms, m_zone);
}

QString JournalWriter::journalFileName(const QDateTime& localTime, const QString& computerName)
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

QString JournalWriter::cleanAtcType(const QString& text)
{
    return cleanWith(text,
                     {"TT:ATCCOM.ATC_NAME_", "TT:ATCCOM.ATC_NAME ", "TT.ATCCOM.ATC_NAME_",
                      "TT.ATCCOM.ATC_NAME ", "TCCOM.ATC_NAME_", "TCCOM.ATC_NAME ", ".0.TEXT"});
}

QString JournalWriter::cleanAtcModel(const QString& text)
{
    return cleanWith(text,
                     {"TT:ATCCOM.AC_MODEL ", "TT:ATCCOM.AC_MODEL_", "TT.ATCCOM.AC_MODEL ",
                      "TT.ATCCOM.AC_MODEL_", "TCCOM.AC_MODEL ", "TCCOM.AC_MODEL_", ".0.TEXT"});
}

qint64 JournalWriter::fuelPercent(double quantity, double capacity)
{
    if (capacity == 0.0) {
        return 0; // no tank: the quotient means nothing
    }
    return core::truncateToInt<qint64>(quantity / capacity * 100.0);
}

core::Result<QString> JournalWriter::WriteJournalFile(const simconnect::SIMDATA_STRUCT& data,
                                                      const JournalVersions& versions) const
{
    const QString folder = logFolder();
    if (!QDir().mkpath(folder)) {
        return core::Error{"cannot create the journal folder " + folder.toStdString()};
    }
    const QString path =
        QDir(folder).filePath(journalFileName(localNow(), m_environment.computerName));

    const auto machine = EncryptString(m_environment.computerName, m_passwords.machine);
    const auto user = EncryptString(m_environment.userName, m_passwords.user);
    const auto session = EncryptString(m_environment.sessionName, m_passwords.session);
    for (const auto* r : {&machine, &user, &session}) {
        if (!r->ok()) {
            return core::Error{"journal not written: " + r->error()};
        }
    }

    QByteArray document;
    QXmlStreamWriter xml(&document);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();

    xml.writeStartElement(QStringLiteral("velmarin.gc2017"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeAttribute(QStringLiteral("date"),
                       localNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    xml.writeAttribute(QStringLiteral("Software"), xmlSafe(versions.software));
    xml.writeAttribute(QStringLiteral("SIMUL"), xmlSafe(versions.simulator));
    xml.writeAttribute(QStringLiteral("CONNECT"), xmlSafe(versions.connect));

    xml.writeEmptyElement(QStringLiteral("user"));
    xml.writeAttribute(QStringLiteral("MACHINE"), machine.value());
    xml.writeAttribute(QStringLiteral("USERNAME"), user.value());
    xml.writeAttribute(QStringLiteral("SESSIONNAME"), session.value());
    xml.writeAttribute(QStringLiteral("NUMBER_OF_PROCESSORS"),
                       xmlSafe(m_environment.numberOfProcessors));
    xml.writeAttribute(QStringLiteral("OS"), xmlSafe(m_environment.os));
    xml.writeAttribute(QStringLiteral("Version"), QStringLiteral("1.0"));

    xml.writeEmptyElement(QStringLiteral("informations"));
    xml.writeAttribute(QStringLiteral("INFOSITU_PLANE_ALTITUDE"), number(data.indicatedAltitude()));
    xml.writeAttribute(QStringLiteral("INFOSITU_PLANE_LATITUDE"), number(data.planeLatitude()));
    xml.writeAttribute(QStringLiteral("INFOSITU_PLANE_LONGITUDE"), number(data.planeLongitude()));
    xml.writeAttribute(QStringLiteral("INFOSITU_GROUND_VELOCITY"),
                       QString::number(data.groundVelocity()));
    // True heading as gyro heading plus magnetic variation, deliberately not wrapped to 0-360.
    xml.writeAttribute(QStringLiteral("INFOSITU_PLANE_HEADING_DEGREES_TRUE"),
                       number(data.planeHeadingDegreesGyro() + data.magvar()));
    xml.writeAttribute(QStringLiteral("INFOSITU_AS_DATA_ATC_TYPE"),
                       cleanAtcType(text(data.atcType())));
    xml.writeAttribute(QStringLiteral("INFOSITU_AS_DATA_ATC_MODEL"),
                       cleanAtcModel(text(data.atcModelFull())));
    xml.writeAttribute(QStringLiteral("INFOSITU_AS_DATA_ATC_ID"), text(data.atcId()));
    xml.writeAttribute(QStringLiteral("INFOSITU_AS_DATA_ATC_AIRLINE"), text(data.atcAirline()));
    xml.writeAttribute(QStringLiteral("INFOSITU_AS_DATA_ATC_FLIGHT_NUMBER"),
                       text(data.atcFlightNumber()));
    xml.writeAttribute(QStringLiteral("INFOSITU_AS_DATA_TITLE"), text(data.title()));
    xml.writeAttribute(QStringLiteral("INFO_MOTEUR_NOMBRE"),
                       QString::number(data.numberOfEngines()));
    xml.writeAttribute(QStringLiteral("INFO_MOTEUR_TYPE"), QString::number(data.engineType()));
    xml.writeAttribute(
        QStringLiteral("FUEL_POURCENT"),
        QString::number(fuelPercent(data.fuelTotalQuantity(), data.fuelTotalCapacity())));
    xml.writeAttribute(QStringLiteral("DEP"), text(data.aiTrafficFromAirport()));
    xml.writeAttribute(QStringLiteral("ARR"), text(data.aiTrafficToAirport()));

    xml.writeEndElement();
    xml.writeEndDocument();
    if (xml.hasError()) {
        return core::Error{"journal not written: the XML writer failed"};
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(document) != document.size() || !file.flush()) {
        const std::string reason = file.errorString().toStdString();
        file.close();
        file.remove();
        return core::Error{"cannot write the journal " + path.toStdString() + ": " + reason};
    }
    file.close();
    return path;
}

} // namespace skelvane::journal
