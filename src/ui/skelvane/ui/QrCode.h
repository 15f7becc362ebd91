#pragma once
// A QR code of a short text (the web view's address) as a picture a camera reads from a screen:
// black modules on white, each a square of whole pixels, inside the 4-module quiet zone the
// code requires. Pure function, any thread.

#include <QImage>
#include <QString>

namespace skelvane::ui {

// Modules of white border around the code on each side.
inline constexpr int kQrQuietZone = 4;

// `text` encoded in 8-bit mode (UTF-8; runs of digits may take the denser numeric mode) at
// error correction level M, `modulePixels` (at least 1)
// pixels a module; a null image when the text does not fit in a QR code or cannot be encoded.
QImage qrCodeImage(const QString& text, int modulePixels);

// The whole pixels a module takes so that the code with its quiet zone is at most `pixels`
// wide, and never fewer than `minimum`; 0 when the text cannot be encoded.
int qrModulePixels(const QString& text, int pixels, int minimum);

} // namespace skelvane::ui
