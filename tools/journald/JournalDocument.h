#pragma once
// A journal as the server reads it from an upload's body: checked field by field, with the
// identity fields still encrypted.

#include "skelvane/core/Result.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace skelvane::journald {

struct JournalDocument
{
    static constexpr qsizetype kMaxBytes = 64 * 1024;

    // Root element.
    QString date, software, simul, connect;
    // user: the three names encrypted (Base64), the rest as sent.
    QString machine, userName, sessionName, processors, os;
    // informations.
    double altitude = 0, latitude = 0, longitude = 0, heading = 0;
    std::int64_t groundVelocity = 0, engines = 0, engineType = 0, fuelPercent = 0;
    QString atcType, atcModel, atcId, atcAirline, atcFlightNumber, title, dep, arr;

    // Parses a journal document. The reader takes no DTD and expands no entity; a document
    // over kMaxBytes, with another shape, or with a missing or unreadable value is refused
    // with a message naming the fault.
    static core::Result<JournalDocument> parse(const QByteArray& body);
};

} // namespace skelvane::journald
