#include "skelvane/ui/MapWidget.h"

#include "skelvane/map/TileLayer.h"

#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace skelvane::ui {

namespace {
constexpr int kModelSettleMs = 250;
// How far from the view a changed marker may still show: its sprite, or its label (two lines
// of a long description) on whichever side the labels' layout puts it.
constexpr double kChangeMarginPx = 512;
// Sprites of markers off the view are made a few at a time between other events, and looked
// for every few seconds (aircraft turn, others come into the traffic radius).
constexpr int kSpritesPerTurn = 16;
constexpr int kSpriteCheckMs = 5000;
// Turns in a row before a pause: a model of more looks than the sprite cache holds would
// otherwise be turned for ever.
constexpr int kMaxSpriteTurns = 64;
} // namespace

MapWidget::MapWidget(map::Map& model, map::TileLayer* tiles, map::TileEndpoints endpoints,
                     QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_tiles(tiles)
    , m_endpoints(std::move(endpoints))
    , m_renderer(tiles)
{
    setMouseTracking(true); // hover colours
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // The records of one second arrive in several reads of the socket, each its own turn of
    // the event loop, and the timers that age markers and fetch players change the model in
    // turns of their own: a repaint for each would draw the same second many times over (eleven
    // repaints a second with 2,000 aircraft). Model changes therefore wait a short, fixed time
    // after the first of them, so that what arrives together is drawn once; what the user does
    // (drag, wheel, hover) is drawn at once. The traffic of a second comes a request's round
    // trip after the user's aircraft (70 to 250 ms beside a busy simulator): the wait covers it,
    // and a quarter of a second is not seen on a map that moves once a second. Changes that
    // all lie far off the view (the ageing pass hiding aircraft that left the traffic radius,
    // at its own moment in the second) are acknowledged without a repaint.
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(kModelSettleMs);
    connect(&m_settleTimer, &QTimer::timeout, this, &MapWidget::modelSettled);
    m_model.setChangeCallback([this] {
        if (!m_settleTimer.isActive()) {
            m_settleTimer.start();
        }
    });
    if (m_tiles) {
        connect(m_tiles, &map::TileLayer::updated, this, qOverload<>(&QWidget::update));
    }
    m_motionTimer.setSingleShot(true);
    m_motionTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_motionTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Zooming out puts hundreds of markers on the view at once: with their sprites made ahead,
    // that first frame only draws them.
    m_spriteTimer.setSingleShot(true);
    connect(&m_spriteTimer, &QTimer::timeout, this, [this] {
        const bool done = m_renderer.prepareSprites(m_model, kSpritesPerTurn);
        m_spriteTurns = done || m_spriteTurns + 1 >= kMaxSpriteTurns ? 0 : m_spriteTurns + 1;
        m_spriteTimer.start(m_spriteTurns == 0 ? kSpriteCheckMs : 0);
    });
    m_spriteTimer.start(kSpriteCheckMs);
}

MapWidget::~MapWidget()
{
    m_model.setChangeCallback({});
}

map::Viewport MapWidget::viewport() const
{
    map::Viewport v;
    v.centre = m_model.view().centre;
    v.zoom = m_model.view().zoom;
    v.size = size();
    v.devicePixelRatio = devicePixelRatioF();
    return v;
}

void MapWidget::syncTileSource()
{
    if (!m_tiles || m_model.tileSourceRevision() == m_tileSourceRevision) {
        return;
    }
    m_tileSourceRevision = m_model.tileSourceRevision();
    m_tiles->setSource(map::tileSourceFor(m_model, m_endpoints));
}

void MapWidget::paintEvent(QPaintEvent* event)
{
    syncTileSource();
    m_model.acknowledgeChanges();
    // The map is drawn into a frame of its own, then copied to the window one rectangle of the
    // paint region at a time. Drawn straight into the window, every image of the map (tiles,
    // line layer, labels) met the clip the options panel cuts out of the map's corner: Qt's
    // raster engine has no fast path under a clip that is not a rectangle and spreads such
    // drawing over its thread pool, dozens of hand-overs to other threads per frame, which cost
    // more than the drawing. Into the frame every image is copied or blended directly, and the
    // copy to the window runs under one rectangle at a time.
    QPainter painter(this);
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(static_cast<int>(std::ceil(width() * dpr)),
                       static_cast<int>(std::ceil(height() * dpr)));
    // The window's own format where it is one the map is drawn well into, so that the copy is
    // a plain one (premultiplied ARGB on X11 and Windows alike).
    QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    if (const QPaintDevice* target = painter.paintEngine()->paintDevice();
        target && target->devType() == QInternal::Image &&
        static_cast<const QImage*>(target)->format() == QImage::Format_RGB32) {
        format = QImage::Format_RGB32;
    }
    if (m_frame.size() != pixels || m_frame.format() != format ||
        m_frame.devicePixelRatio() != dpr) {
        m_frame = QImage(pixels, format);
        m_frame.setDevicePixelRatio(dpr);
    }
    {
        QPainter framePainter(&m_frame);
        m_renderer.paint(framePainter, m_model, viewport());
    }
    // In device pixels, so that each rectangle is copied pixel for pixel at any scale.
    painter.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& logical : event->region()) {
        const QRect r = QRectF(QPointF(logical.topLeft()) * dpr, QSizeF(logical.size()) * dpr)
                            .toAlignedRect()
                            .intersected(m_frame.rect());
        painter.setClipRect(r);
        painter.drawImage(QRectF(r), m_frame, QRectF(r));
    }
    scheduleMotionFrame();
}

void MapWidget::modelSettled()
{
    if (m_model.changesReach(viewport().geoBounds(kChangeMarginPx))) {
        update();
    } else {
        m_model.acknowledgeChanges();
    }
}

void MapWidget::scheduleMotionFrame()
{
    const map::Renderer::FrameStats& frame = m_renderer.lastFrame();
    if (frame.markersMoving == 0) {
        m_motionTimer.stop();
        return;
    }
    // A frame whenever the fastest marker has gone a pixel, at most 30 a second: a marker that
    // crawls across the screen costs a few repaints, not thirty.
    constexpr double kFastestMs = 33;
    constexpr double kSlowestMs = 500;
    const double ms =
        std::clamp(1000.0 / std::max(frame.fastestPixelsPerSecond, 1e-3), kFastestMs, kSlowestMs);
    m_motionTimer.start(static_cast<int>(ms));
}

void MapWidget::mousePressEvent(QMouseEvent* event)
{
    const core::GeoPoint at = viewport().toGeo(event->position());
    if (event->button() == Qt::LeftButton && m_model.view().interaction.draggable) {
        m_dragging = true;
        m_lastDragPos = event->position();
        if (m_tiles) {
            m_tiles->setSmoothScaling(false); // cheap scaling while the map moves
        }
    }
    emit mapMousePressed(event->button(), at.lat, at.lon);
}

void MapWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        const QPointF delta = event->position() - m_lastDragPos;
        m_lastDragPos = event->position();
        m_model.setCentre(viewport().panned(delta).centre);
        update();
        return;
    }
    setHovered(m_renderer.markerAt(event->position()));
}

void MapWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        if (m_tiles) {
            m_tiles->setSmoothScaling(true);
        }
        update();
    }
}

void MapWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // No double-click zoom: the second press is a press like any other.
    mousePressEvent(event);
}

void MapWidget::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (!m_model.view().interaction.mouseWheelZoom) {
        return;
    }
    // One notch is 120; fine-grained wheels and touch pads add up to whole notches.
    m_wheelRemainder += event->angleDelta().y();
    const int notches = m_wheelRemainder / 120;
    if (notches == 0) {
        return;
    }
    m_wheelRemainder -= notches * 120;
    const map::Viewport view = viewport();
    // Whole levels keep the tiles at their native size, so they stay crisp.
    const double target = std::round(view.zoom) + notches;
    const map::Viewport zoomed = view.zoomedAround(event->position(), target);
    m_model.setZoom(zoomed.zoom);
    m_model.setCentre(zoomed.centre);
    update();
}

void MapWidget::leaveEvent(QEvent*)
{
    setHovered({});
}

void MapWidget::setHovered(map::MarkerHandle handle)
{
    if (handle == m_renderer.hoveredMarker()) {
        return;
    }
    m_renderer.setHoveredMarker(handle);
    update();
}

} // namespace skelvane::ui
