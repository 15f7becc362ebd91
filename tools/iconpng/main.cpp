// skelvane-iconpng <picture> <output.png> <size>: draws a marker picture at size x size pixels.
#include "skelvane/map/MarkerSprites.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTextStream>

// Checks the size and that the picture file exists, asks loadMarkerPicture for an image at that
// size, and saves it as PNG. It exits with 2 on bad arguments and 1 when the input is missing or
// the output cannot be written.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    // value(3) gives an empty string when too few arguments were passed, so ok stays false instead
    // of an index going out of range.
    const int size = args.value(3).toInt(&ok);
    if (args.size() != 4 || !ok || size <= 0 || size > 4096) {
        QTextStream(stderr) << "usage: skelvane-iconpng <picture> <output.png> <size>\n";
        return 2;
    }
    if (!QFile::exists(args[1])) {
        QTextStream(stderr) << "no picture " << args[1] << '\n';
        return 1;
    }
    const QImage picture = skelvane::map::loadMarkerPicture(args[1], size);
    if (!picture.save(args[2], "PNG")) {
        QTextStream(stderr) << "cannot write " << args[2] << '\n';
        return 1;
    }
    return 0;
}
