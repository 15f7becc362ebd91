#pragma once
// Standard Base64 (RFC 4648 section 4): the encoded identity fields and the upload's request
// path use it, and the journal server reads both back.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace skelvane::journalformat {

// Standard alphabet, "=" padding to a multiple of four characters, no line breaks; an empty
// input gives an empty text.
QString EncodeBase64(QByteArrayView bytes);

// Strict decoding of outside input: only the standard alphabet, a length that is a multiple
// of four and at most two "=" at the end are accepted; anything else gives no value.
std::optional<QByteArray> decodeBase64(QByteArrayView text);

} // namespace skelvane::journalformat
