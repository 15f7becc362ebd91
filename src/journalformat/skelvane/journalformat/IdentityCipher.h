#pragma once
// The identity fields of a journal (computer, user and session names) travel only encrypted:
// AES-128-CBC with a zero IV and PKCS #7 padding over the UTF-16LE text, keyed by the first
// 16 bytes of the SHA-256 of the UTF-16LE password, then Base64. Deterministic by design, so
// that the server can key a player on the encrypted computer name.

#include "skelvane/core/Result.h"

#include <QString>
#include <QStringView>

namespace skelvane::journalformat {

// The Base64 text of the ciphertext of `text` under `password`. An empty text gives an empty
// text without touching the cipher; an empty password is a caller's error ("Echec de
// l'assertion"). Safe to call from any thread: nothing is shared between calls.
core::Result<QString> EncryptString(QStringView text, QStringView password);

// The reverse of EncryptString, for the journal server: an empty text gives an empty text;
// bad Base64, a wrong password or a ciphertext that is not whole UTF-16 code units is an error.
core::Result<QString> decryptString(QStringView base64, QStringView password);

} // namespace skelvane::journalformat
