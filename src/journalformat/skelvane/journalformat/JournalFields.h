#pragma once
// The journal document: a small XML document describing the user's aircraft and the machine it
// runs on. The client writes it from plain values; the journal server reads the same element
// and attribute names back, so both take them from here.

#include "skelvane/core/Result.h"
#include "skelvane/journalformat/FieldPasswords.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace skelvane::journalformat {

// Element and attribute names of the document.
namespace field {
inline constexpr char kRoot[] = "velmarin.gc2017";
inline constexpr char kUser[] = "user";
inline constexpr char kInformations[] = "informations";
// Root attributes.
inline constexpr char kVersion[] = "version";
inline constexpr char kDate[] = "date";
inline constexpr char kSoftware[] = "Software";
inline constexpr char kSimul[] = "SIMUL";
inline constexpr char kConnect[] = "CONNECT";
// user attributes.
inline constexpr char kMachine[] = "MACHINE";
inline constexpr char kUserName[] = "USERNAME";
inline constexpr char kSessionName[] = "SESSIONNAME";
inline constexpr char kProcessors[] = "NUMBER_OF_PROCESSORS";
inline constexpr char kOs[] = "OS";
inline constexpr char kUserVersion[] = "Version";
// informations attributes.
inline constexpr char kAltitude[] = "INFOSITU_PLANE_ALTITUDE";
inline constexpr char kLatitude[] = "INFOSITU_PLANE_LATITUDE";
inline constexpr char kLongitude[] = "INFOSITU_PLANE_LONGITUDE";
inline constexpr char kGroundVelocity[] = "INFOSITU_GROUND_VELOCITY";
inline constexpr char kHeadingTrue[] = "INFOSITU_PLANE_HEADING_DEGREES_TRUE";
inline constexpr char kAtcType[] = "INFOSITU_AS_DATA_ATC_TYPE";
inline constexpr char kAtcModel[] = "INFOSITU_AS_DATA_ATC_MODEL";
inline constexpr char kAtcId[] = "INFOSITU_AS_DATA_ATC_ID";
inline constexpr char kAtcAirline[] = "INFOSITU_AS_DATA_ATC_AIRLINE";
inline constexpr char kAtcFlightNumber[] = "INFOSITU_AS_DATA_ATC_FLIGHT_NUMBER";
inline constexpr char kTitle[] = "INFOSITU_AS_DATA_TITLE";
inline constexpr char kEngines[] = "INFO_MOTEUR_NOMBRE";
inline constexpr char kEngineType[] = "INFO_MOTEUR_TYPE";
inline constexpr char kFuelPercent[] = "FUEL_POURCENT";
inline constexpr char kDeparture[] = "DEP";
inline constexpr char kArrival[] = "ARR";
} // namespace field

// The user's aircraft as the journal reads it, in the simulator's own units and texts (the
// texts already decoded to Unicode). The document derives what it shows from these.
struct JournalFields
{
    double indicatedAltitude = 0; // feet
    double planeLatitude = 0;
    double planeLongitude = 0;
    int groundVelocity = 0; // knots
    double planeHeadingDegreesGyro = 0;
    double magvar = 0;
    QString atcType;      // ATC_TYPE, with its key prefix and ".0.text" suffix
    QString atcModelFull; // ATC_MODEL_FULL, likewise
    QString atcId;
    QString atcAirline;
    QString atcFlightNumber;
    QString title;
    int numberOfEngines = 0;
    int engineType = 0;
    double fuelTotalQuantity = 0;
    double fuelTotalCapacity = 0;
    QString aiTrafficFromAirport;
    QString aiTrafficToAirport;
};

// The identity and machine values a journal carries, as the Windows environment names them.
struct JournalEnvironment
{
    QString computerName;       // COMPUTERNAME
    QString userName;           // USERNAME
    QString sessionName;        // SESSIONNAME
    QString numberOfProcessors; // NUMBER_OF_PROCESSORS
    QString os;                 // OS

    // The process environment. On a system without the Windows variables, an unset one comes
    // from the host name, the user name, the session type, the processor count and the
    // system name; on Windows an unset variable stays empty.
    static JournalEnvironment fromSystem();
};

// The version texts of the program, the simulator and the SimConnect library.
struct JournalVersions
{
    QString software;
    QString simulator; // SimVersionText, empty until a connection opened
    QString connect;   // ConnectVersionText
};

// The document's bytes (UTF-8, indented by two) for a local time, with the three names
// encrypted under their passwords. Fails when a name cannot be encrypted.
core::Result<QByteArray> writeJournalDocument(const QDateTime& localTime,
                                              const JournalEnvironment& environment,
                                              const FieldPasswords& passwords,
                                              const JournalFields& fields,
                                              const JournalVersions& versions);

// The journal's file name for a local time and a computer name: "YYYYMMDD_HHMMSS_ZZZ_",
// the name with every character a file name cannot hold replaced by "_", then ".xml".
QString journalFileName(const QDateTime& localTime, const QString& computerName);

// ATC_TYPE and ATC_MODEL_FULL without their key prefixes and ".0.text" suffix.
QString cleanAtcType(const QString& text);
QString cleanAtcModel(const QString& text);

// Fuel quantity as a whole percentage of the capacity (truncated); 0 with no capacity.
qint64 fuelPercent(double quantity, double capacity);

} // namespace skelvane::journalformat
