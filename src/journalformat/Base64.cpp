/*
 * Converts between bytes and standard Base64 text. Encoding is left to Qt, while decoding first
 * checks the text character by character, so that only a padded, well-formed input reaches Qt's
 * aborting decoder.
 */
#include "skelvane/journalformat/Base64.h"

namespace skelvane::journalformat {

QString EncodeBase64(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toBase64(QByteArray::Base64Encoding));
}

std::optional<QByteArray> decodeBase64(QByteArrayView text)
{
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    qsizetype padding = 0;
    // Once an "=" is seen, every later character must also be "=": "QQ==" passes, "Q=Q=" is
    // refused.
    for (const char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            ++padding;
        } else if (!alphabet || padding > 0) {
            return std::nullopt; // a foreign character, or data after the padding
        }
    }
    if (padding > 2) {
        return std::nullopt;
    }
    auto decoded =
        QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return std::move(*decoded);
}

} // namespace skelvane::journalformat
