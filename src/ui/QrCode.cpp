#include "skelvane/ui/QrCode.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace skelvane::ui {

namespace {

struct QrFree
{
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrPtr = std::unique_ptr<QRcode, QrFree>;

QrPtr encode(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty()) {
        return nullptr;
    }
    // Version 0: the smallest that holds the text. Bytes as they are (8-bit mode), except that
    // the encoder may put a run of digits (the address's numbers, some of the key) in the
    // denser numeric mode; case-sensitive, so that the key's letters come back as they are.
    return QrPtr(QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
}

} // namespace

QImage qrCodeImage(const QString& text, int modulePixels)
{
    const QrPtr code = encode(text);
    if (!code || modulePixels < 1) {
        return {};
    }
    const int modules = code->width;
    const int side = (modules + 2 * kQrQuietZone) * modulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int row = 0; row < modules; ++row) {
        const unsigned char* data = code->data + static_cast<std::ptrdiff_t>(row) * modules;
        const int top = (row + kQrQuietZone) * modulePixels;
        for (int y = top; y < top + modulePixels; ++y) {
            uchar* line = image.scanLine(y);
            for (int column = 0; column < modules; ++column) {
                // Bit 0 of each module's byte: dark.
                if ((data[column] & 1u) != 0) {
                    const int left = (column + kQrQuietZone) * modulePixels;
                    std::fill(line + left, line + left + modulePixels, uchar(0));
                }
            }
        }
    }
    return image;
}

int qrModulePixels(const QString& text, int pixels, int minimum)
{
    const QrPtr code = encode(text);
    if (!code) {
        return 0;
    }
    return std::max(minimum, pixels / (code->width + 2 * kQrQuietZone));
}

} // namespace skelvane::ui
