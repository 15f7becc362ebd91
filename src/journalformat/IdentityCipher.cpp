/*
 * Encrypts and decrypts short texts as the Base64 of an AES-128-CBC ciphertext through OpenSSL's
 * EVP interface. Both directions check the password, turn text into UTF-16LE bytes, and run one
 * cipher pass in runCipher with a key taken from the password's SHA-256 and a zero IV. OpenSSL
 * failures become core::Error messages that carry the first queued OpenSSL error. Decryption adds
 * strict Base64 and block-size checks before the cipher, and rebuilds the text from little-endian
 * code units after it.
 */
#include "skelvane/journalformat/IdentityCipher.h"

#include "skelvane/journalformat/Base64.h"

#include <QByteArray>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>

namespace skelvane::journalformat {

namespace {

constexpr int kKeyBytes = 16;
constexpr int kBlockBytes = 16;

// Each UTF-16 code unit gives two bytes, low byte first, so "é" (U+00E9) becomes E9 00. A
// surrogate pair stays two units, or four bytes.
QByteArray utf16le(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        bytes.append(static_cast<char>(unit & 0xFF));
        bytes.append(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// Only the oldest queued OpenSSL error goes into the message. The queue is then cleared so that a
// later failure does not report this one.
core::Error sslError(const char* what)
{
    std::string message = std::string("identity cipher: ") + what + " failed";
    if (const unsigned long code = ERR_get_error(); code != 0) {
        std::array<char, 256> text{};
        ERR_error_string_n(code, text.data(), text.size());
        message += ": ";
        message += text.data();
    }
    ERR_clear_error();
    return core::Error{message};
}

// The key is the first 16 of the 32 SHA-256 bytes. The digestSize check makes sure the copy below
// never reads past what the digest wrote.
core::Result<std::array<unsigned char, kKeyBytes>> deriveKey(QStringView password)
{
    if (password.isEmpty()) {
        return core::Error{"Echec de l'assertion"};
    }
    const QByteArray bytes = utf16le(password);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestSize = 0;
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest.data(), &digestSize,
                   EVP_sha256(), nullptr) != 1 ||
        digestSize < kKeyBytes) {
        return sslError("SHA-256");
    }
    std::array<unsigned char, kKeyBytes> key{};
    std::copy_n(digest.begin(), kKeyBytes, key.begin());
    return key;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// One pass of AES-128-CBC, zero IV, PKCS #7, in the given direction.
core::Result<QByteArray> runCipher(const QByteArray& input, QStringView password, bool encrypt)
{
    auto key = deriveKey(password);
    if (!key) {
        return core::Error{key.error()};
    }
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) {
        return sslError("cipher context");
    }
    const std::array<unsigned char, kBlockBytes> iv{};
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.value().data(), iv.data(),
                          encrypt ? 1 : 0) != 1) {
        return sslError("AES-128-CBC set-up");
    }
    // Encryption with PKCS #7 adds 1 to 16 bytes, so one extra block always suffices: 10 input
    // bytes give 16, and 16 give 32. The buffer is cut to what OpenSSL actually wrote.
    QByteArray output(input.size() + kBlockBytes, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &written,
                         reinterpret_cast<const unsigned char*>(input.constData()),
                         static_cast<int>(input.size())) != 1) {
        return sslError(encrypt ? "encryption" : "decryption");
    }
    int last = 0;
    // When decrypting, a wrong password most often shows up here, because the final block's
    // padding check fails.
    if (EVP_CipherFinal_ex(ctx.get(), out + written, &last) != 1) {
        return sslError(encrypt ? "encryption" : "decryption (wrong password or damaged text)");
    }
    output.truncate(written + last);
    return output;
}

} // namespace

core::Result<QString> EncryptString(QStringView text, QStringView password)
{
    if (password.isEmpty()) {
        return core::Error{"Echec de l'assertion"};
    }
    // The password is checked before the empty-text shortcut, so an empty password is an error
    // even for an empty text.
    if (text.isEmpty()) {
        return QString();
    }
    auto cipherText = runCipher(utf16le(text), password, true);
    if (!cipherText) {
        return core::Error{cipherText.error()};
    }
    return EncodeBase64(cipherText.value());
}

core::Result<QString> decryptString(QStringView base64, QStringView password)
{
    if (password.isEmpty()) {
        return core::Error{"Echec de l'assertion"};
    }
    if (base64.isEmpty()) {
        return QString();
    }
    const auto bytes = decodeBase64(base64.toLatin1());
    // A ciphertext is at least one whole 16-byte block, so an empty or partial-block decoding is
    // refused before the cipher runs.
    if (!bytes || bytes->isEmpty() || bytes->size() % kBlockBytes != 0) {
        return core::Error{"identity cipher: not the Base64 text of a ciphertext"};
    }
    auto plain = runCipher(*bytes, password, false);
    if (!plain) {
        return core::Error{plain.error()};
    }
    const QByteArray& p = plain.value();
    // UTF-16LE needs an even byte count; an odd one means the bytes are not whole code units.
    if (p.size() % 2 != 0) {
        return core::Error{"identity cipher: the plain text is not UTF-16"};
    }
    QString text;
    text.reserve(p.size() / 2);
    // Each pair of bytes is put back together as lo | hi << 8, the reverse of utf16le.
    for (qsizetype i = 0; i < p.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(p[i]);
        const auto hi = static_cast<unsigned char>(p[i + 1]);
        text.append(QChar(static_cast<char16_t>(lo | (hi << 8))));
    }
    return text;
}

} // namespace skelvane::journalformat
