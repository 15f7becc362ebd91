/*
 * Builds the request target of a journal upload: the query-like text is converted by
 * core::encodeWindows1252, encoded in Base64 and prefixed with "/".
 */
#include "skelvane/journalformat/UploadTarget.h"

#include "skelvane/core/Text8.h"
#include "skelvane/journalformat/Base64.h"

namespace skelvane::journalformat {

QByteArray uploadTarget(const QString& journalFileName, const QString& encryptedMachineName,
                        const QString& system)
{
    const QString text = QStringLiteral("upLogFile=") + journalFileName + QStringLiteral("&name=") +
                         encryptedMachineName + QStringLiteral("&System=") + system +
                         QStringLiteral("&Version=1.0");
    const std::string ansi = core::encodeWindows1252(text.toStdString());
    // The "+" and "/" of the Base64 alphabet are left in the path as they are.
    return '/' + EncodeBase64(QByteArrayView(ansi.data(), static_cast<qsizetype>(ansi.size())))
                     .toLatin1();
}

} // namespace skelvane::journalformat
