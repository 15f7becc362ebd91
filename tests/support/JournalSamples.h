/*
 * Builds one fixed set of journal inputs: the fields, the environment and the version strings,
 * each returned fresh by its own inline function, plus a reader that loads an expected file whole.
 * Callers feed the first three to the code under test and compare its bytes with readWholeFile's
 * result, so a value changed here must also change in the expected XML.
 */
#pragma once
// One journal's values, environment and versions, shared by the tests of the journal document and
// of the file the client writes: both compare against tests/data/journal/journal_expected.xml.

#include "skelvane/journalformat/JournalFields.h"

#include <QFile>

namespace skelvane::testing {

inline journalformat::JournalFields sampleJournalFields()
{
    // Members not set below keep whatever JournalFields gives them by default, and those defaults
    // end up in the expected output too.
    journalformat::JournalFields f;
    f.title = QStringLiteral("Airbus A320 Neo Air France");
    f.indicatedAltitude = 3500.25;
    f.planeLatitude = 45.72556;
    f.planeLongitude = 5.08111;
    f.planeHeadingDegreesGyro = 359.5;
    f.magvar = 2.0;
    f.atcId = QStringLiteral("F-HBNA");
    f.atcFlightNumber = QStringLiteral("AF1234");
    f.aiTrafficFromAirport = QStringLiteral("LFLL");
    f.aiTrafficToAirport = QStringLiteral("LFPG");
    f.atcAirline = QStringLiteral("Air France");
    f.groundVelocity = 245;
    f.numberOfEngines = 2;
    f.atcType = QStringLiteral("TT:ATCCOM.ATC_NAME AIRBUS.0.text");
    f.atcModelFull = QStringLiteral("TT:ATCCOM.AC_MODEL_A20N.0.text");
    f.engineType = 1;
    f.fuelTotalCapacity = 100.0;
    f.fuelTotalQuantity = 37.99;
    return f;
}

inline journalformat::JournalEnvironment sampleJournalEnvironment()
{
    return {QStringLiteral("PILOTE-PC"), QStringLiteral("marie"), QStringLiteral("Console"),
            QStringLiteral("8"), QStringLiteral("Windows_NT")};
}

inline journalformat::JournalVersions sampleJournalVersions()
{
    return {QStringLiteral("Skelvane 0.1.0.0"), QStringLiteral("KittyHawk 11.0.282174.999"),
            QStringLiteral("SimConnect 11.0.62651.3")};
}

inline QByteArray readWholeFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened yields an empty array, so the byte comparison fails instead of
    // the test stopping here.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace skelvane::testing
