#pragma once
// The map on screen: turns mouse input into view changes of the map model (drag to pan, wheel
// to zoom around the cursor), reports every button press, tracks the marker under the mouse,
// and has the renderer paint the model. Lives on the UI thread; owns the renderer, not the
// model or the tile layer.

#include "skelvane/map/Map.h"
#include "skelvane/map/Renderer.h"
#include "skelvane/map/TileSources.h"
#include "skelvane/map/Viewport.h"

#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>

namespace skelvane::map {
class TileLayer;
}

namespace skelvane::ui {

class MapWidget : public QWidget
{
    Q_OBJECT
public:
    // tiles may be null (no background but the sea colour).
    MapWidget(map::Map& model, map::TileLayer* tiles, map::TileEndpoints endpoints,
              QWidget* parent = nullptr);
    ~MapWidget() override;

    map::Renderer& renderer() { return m_renderer; }
    // The view as it is drawn now: the model's centre and zoom at this widget's size.
    map::Viewport viewport() const;
    // Whether a repaint is due for markers that move between reports; false while nothing on
    // screen moves or smooth motion is off.
    bool motionTimerActive() const { return m_motionTimer.isActive(); }

signals:
    // Any mouse button pressed anywhere on the map, with the position under the mouse.
    void mapMousePressed(Qt::MouseButton button, double lat, double lon);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void syncTileSource();
    void setHovered(map::MarkerHandle handle);
    void scheduleMotionFrame();
    void modelSettled();

    map::Map& m_model;
    map::TileLayer* m_tiles;
    map::TileEndpoints m_endpoints;
    map::Renderer m_renderer;
    std::uint64_t m_tileSourceRevision = ~0ull;
    bool m_dragging = false;
    QPointF m_lastDragPos;
    int m_wheelRemainder = 0;
    // Model changes wait this long before the repaint they ask for (see the constructor).
    QTimer m_settleTimer;
    QTimer m_motionTimer;  // single shot, started after a frame in which markers moved
    QTimer m_spriteTimer;  // makes the sprites of markers off the view, a few at a time
    int m_spriteTurns = 0; // turns of it in a row
    QImage m_frame;        // the map as last drawn, in the window's pixel format
};

} // namespace skelvane::ui
