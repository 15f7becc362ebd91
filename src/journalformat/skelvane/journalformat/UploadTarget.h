#pragma once
// The request target under which a journal is posted: "/" and the Base64 text of
// "upLogFile=<file name>&name=<encrypted computer name>&System=<system>&Version=1.0", the
// text taken in the Windows-1252 code page and nothing percent-encoded.

#include <QByteArray>
#include <QString>

namespace skelvane::journalformat {

// `journalFileName` is the file's name without its folder; `encryptedMachineName` is
// EncryptString of the computer name with the machine field password.
QByteArray uploadTarget(const QString& journalFileName, const QString& encryptedMachineName,
                        const QString& system = QStringLiteral("WINDOWS"));

} // namespace skelvane::journalformat
