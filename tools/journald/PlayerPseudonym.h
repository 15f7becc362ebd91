#pragma once
// A player's public identifier: a stable pseudonym keyed by the server's secret, so that
// other users can tell players apart without learning any machine or user name.

#include <QByteArray>
#include <QString>

namespace skelvane::journald {

// Twelve characters of the RFC 4648 base32 alphabet, from HMAC-SHA-256 under `secret` over
// the decrypted computer and user names. The same names give the same pseudonym for as long
// as the secret stays; without the secret nothing leads back to the names.
QString playerPseudonym(const QByteArray& secret, const QString& machine, const QString& user);

// A new secret for the pseudonyms: 32 bytes from OpenSSL's generator as 64 hexadecimal
// characters (a text, so that it can also be written in a configuration file).
QByteArray newPseudonymSecret();

} // namespace skelvane::journald
