// skelvane-mapshot <folder>: writes map-lyon.png and map-europe.png, the map widget drawn
// offscreen on the offline basemap with a busy scene around Lyon.
#include "MapScene.h"
#include "skelvane/map/TileLayer.h"
#include "skelvane/ui/MapWidget.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QThreadPool>

using namespace skelvane;

int main(int argc, char** argv)
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    // It draws into pictures only: a machine without a display runs it offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#endif
    QApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        QTextStream(stderr) << "usage: skelvane-mapshot <output folder>\n";
        return 2;
    }
    const QDir out(app.arguments().at(1));
    auto world = map::LandPolygons::builtIn();
    if (!world) {
        QTextStream(stderr) << QString::fromStdString(world.error()) << '\n';
        return 1;
    }
    QThreadPool pool;
    map::OfflineBasemap basemap(std::make_shared<const map::LandPolygons>(std::move(world).value()),
                                &pool);
    basemap.setSynchronous(true);
    map::TileLayer tiles(&basemap, nullptr);
    map::Map model;
    mapscene::styleMap(model);
    mapscene::SceneSize size;
    const core::MarkerHandle own = mapscene::buildScene(model, {45.72, 5.08}, size);

    ui::MapWidget widget(model, &tiles, map::TileEndpoints{});
    widget.renderer().setOwnMarker(own);
    widget.resize(1179, 803); // the map's share of the 1354 x 824 window
    widget.grab();            // settles the tile source of the model...
    tiles.setSource({});      // ...then shows what a machine without network sees
    const struct
    {
        const char* file;
        core::GeoPoint centre;
        double zoom;
    } shots[] = {{"map-lyon.png", {45.72, 5.08}, 10}, {"map-europe.png", {47.0, 6.0}, 5}};
    for (const auto& shot : shots) {
        model.setCentre(shot.centre);
        model.setZoom(shot.zoom);
        const QString path = out.filePath(QString::fromLatin1(shot.file));
        if (!widget.grab().save(path, "PNG")) {
            QTextStream(stderr) << "cannot write " << path << '\n';
            return 1;
        }
    }
    return 0;
}
