// skelvane-imagecheck FILE [WIDTH HEIGHT]: exits 0 when FILE is a picture (of that size, if
// given) that is neither blank nor uniform: no single colour covers more than 90 % of it and it
// has at least 64 distinct colours. Prints what it found.
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QTextStream>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen"); // reads files only; never needs a display
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() != 2 && args.size() != 4) {
        err << "usage: skelvane-imagecheck FILE [WIDTH HEIGHT]\n";
        return 2;
    }
    const QImage image = QImage(args[1]).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        err << "not a picture: " << args[1] << '\n';
        return 1;
    }
    if (args.size() == 4 &&
        (image.width() != args[2].toInt() || image.height() != args[3].toInt())) {
        err << args[1] << " is " << image.width() << " x " << image.height() << ", not " << args[2]
            << " x " << args[3] << '\n';
        return 1;
    }
    QHash<QRgb, qint64> counts;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            ++counts[line[x]];
        }
    }
    qint64 most = 0;
    for (const qint64 n : counts) {
        most = std::max(most, n);
    }
    const qint64 pixels = qint64(image.width()) * image.height();
    const double share = pixels > 0 ? double(most) / double(pixels) : 1.0;
    out << args[1] << ": " << image.width() << " x " << image.height() << ", " << counts.size()
        << " colours, the commonest covers " << qRound(share * 100) << " %\n";
    if (counts.size() < 64 || share > 0.9) {
        err << args[1] << " is blank or uniform\n";
        return 1;
    }
    return 0;
}
