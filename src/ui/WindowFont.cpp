#include "skelvane/ui/WindowFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

namespace skelvane::ui {

namespace {

const QString kTahoma = QStringLiteral("Tahoma");
const QString kFallback = QStringLiteral("DejaVu Sans");

// Wine's Tahoma keeps Tahoma's advance widths, so the 272-pixel top-bar labels cut their texts
// where the original typeface would.
const char* const kWineTahomaFiles[] = {"/usr/share/wine/fonts/tahoma.ttf",
                                        "/usr/share/wine/fonts/tahomabd.ttf"};

} // namespace

QString windowFontFamily()
{
    if (QFontDatabase::hasFamily(kTahoma)) {
        return kTahoma;
    }
    for (const char* file : kWineTahomaFiles) {
        const QString path = QString::fromLatin1(file);
        if (QFile::exists(path)) {
            QFontDatabase::addApplicationFont(path);
        }
    }
    return QFontDatabase::hasFamily(kTahoma) ? kTahoma : kFallback;
}

QFont windowFont(int pixelSize, bool bold)
{
    QFont font(windowFontFamily());
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace skelvane::ui
