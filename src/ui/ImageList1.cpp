/*
 * Maps an index to a resource image path: of twelve slots, only 0, 9, 10 and 11 name a file. Turns
 * an index into an icon, which is null when no file.
 */
#include "skelvane/ui/ImageList1.h"

static void initImageList1Resource()
{
    Q_INIT_RESOURCE(imagelist1);
}

namespace skelvane::ui {

QStringList imageList1()
{
    initImageList1Resource();
    QStringList names(12);
    for (const int i : {0, 9, 10, 11}) {
        names[i] = QStringLiteral(":/skelvane/imagelist1/%1.png").arg(i, 2, 10, QLatin1Char('0'));
    }
    return names;
}

QIcon imageList1Icon(int index)
{
    const QString name = imageList1().value(index);
    return name.isEmpty() ? QIcon() : QIcon(name);
}

} // namespace skelvane::ui
