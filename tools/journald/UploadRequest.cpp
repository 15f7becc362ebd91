#include "UploadRequest.h"

#include "skelvane/journalformat/Base64.h"

#include <QRegularExpression>

namespace skelvane::journald {

namespace {

constexpr std::size_t kMaxTarget = 2048;

} // namespace

core::Result<UploadRequest> UploadRequest::parse(std::string_view target)
{
    if (target.size() > kMaxTarget) {
        return core::Error{"request path too long"};
    }
    if (target.size() < 2 || target.front() != '/') {
        return core::Error{"the request path holds no upload text"};
    }
    const auto decoded = journalformat::decodeBase64(QByteArrayView(target.substr(1)));
    if (!decoded) {
        return core::Error{"the request path is not Base64"};
    }
    // The client encodes the text in its ANSI code page. Only the file name can go beyond
    // ASCII, and it is checked for its shape only, never kept, so Latin-1 serves.
    const QString text = QString::fromLatin1(*decoded);
    static const QRegularExpression shape(QStringLiteral(
        "^upLogFile=(.+)&name=([A-Za-z0-9+/=]*)&System=([A-Z0-9_]{1,16})&Version=([0-9.]{1,16})$"));
    const auto m = shape.match(text);
    if (!m.hasMatch()) {
        return core::Error{"the upload text is not upLogFile=...&name=...&System=...&Version=..."};
    }
    UploadRequest r{m.captured(1), m.captured(2), m.captured(3), m.captured(4)};

    static const QRegularExpression fileShape(
        QStringLiteral("^[0-9]{8}_[0-9]{6}_[0-9]{3}_[^/\\\\]*\\.xml$"));
    if (!fileShape.match(r.fileName).hasMatch()) {
        return core::Error{"upLogFile is not a journal file name"};
    }
    if (r.encryptedName.isEmpty() || r.encryptedName.size() % 4 != 0) {
        return core::Error{"name is not an encrypted computer name"};
    }
    if (r.version != QLatin1String("1.0")) {
        return core::Error{"unsupported upload version " + r.version.toStdString()};
    }
    return r;
}

} // namespace skelvane::journald
