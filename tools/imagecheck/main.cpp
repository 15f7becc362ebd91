// skelvane-imagecheck FILE [WIDTH HEIGHT [X Y W H]]: exits 0 when FILE is a picture (of that
// size, if given) that is neither blank nor uniform: within the whole picture, or the given
// rectangle of it, no single colour covers more than 95 % and there are at least 64 distinct
// colours. Prints what it found.
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QTextStream>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen"); // reads files only; never needs a display
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() != 2 && args.size() != 4 && args.size() != 8) {
        err << "usage: skelvane-imagecheck FILE [WIDTH HEIGHT [X Y W H]]\n";
        return 2;
    }
    const QImage image = QImage(args[1]).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        err << "not a picture: " << args[1] << '\n';
        return 1;
    }
    if (args.size() >= 4 &&
        (image.width() != args[2].toInt() || image.height() != args[3].toInt())) {
        err << args[1] << " is " << image.width() << " x " << image.height() << ", not " << args[2]
            << " x " << args[3] << '\n';
        return 1;
    }
    QRect area = image.rect();
    if (args.size() == 8) {
        area = QRect(args[4].toInt(), args[5].toInt(), args[6].toInt(), args[7].toInt());
        if (area.isEmpty() || !image.rect().contains(area)) {
            err << "the rectangle is not inside the picture\n";
            return 2;
        }
    }
    QHash<QRgb, qint64> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            ++counts[line[x]];
        }
    }
    qint64 most = 0;
    for (const qint64 n : counts) {
        most = std::max(most, n);
    }
    const qint64 pixels = qint64(area.width()) * area.height();
    const double share = double(most) / double(pixels);
    out << args[1] << ": " << image.width() << " x " << image.height() << "; in " << area.width()
        << " x " << area.height() << " at " << area.x() << "," << area.y() << ": " << counts.size()
        << " colours, the commonest covers " << qRound(share * 100) << " %\n";
    if (counts.size() < 64 || share > 0.95) {
        err << args[1] << " is blank or uniform there\n";
        return 1;
    }
    return 0;
}
