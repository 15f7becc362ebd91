#include "PlayerPseudonym.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>

namespace skelvane::journald {

QString playerPseudonym(const QByteArray& secret, const QString& machine, const QString& user)
{
    // The NUL keeps ("AB", "C") and ("A", "BC") apart; neither name can hold one.
    const QByteArray message = machine.toUtf8() + '\0' + user.toUtf8();
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int macSize = 0;
    HMAC(EVP_sha256(), secret.constData(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(message.constData()),
         static_cast<size_t>(message.size()), mac.data(), &macSize);
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString out;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits = (bits << 8) | mac[static_cast<std::size_t>(i)];
    }
    for (int i = 0; i < 12; ++i) { // 60 of the 64 bits
        out.append(QLatin1Char(kAlphabet[(bits >> (59 - 5 * i)) & 31]));
    }
    return out;
}

QByteArray newPseudonymSecret()
{
    QByteArray bytes(32, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()),
                   static_cast<int>(bytes.size())) != 1) {
        return {}; // no entropy: the caller refuses to start rather than use a weak key
    }
    return bytes.toHex();
}

} // namespace skelvane::journald
