#pragma once
// The pictures of the markers' labels: a label's text is measured when it changes, and its
// pixmap (frame and text) is drawn only when the label is shown. A new pixmap starts from a
// ready frame of its size and look and reuses the drawn pictures of the lines that stayed the
// same (a second of traffic changes the altitude and speed line, not the others), so only the
// changed lines are laid out and rasterised. Lives on the UI thread; owns every pixmap.

#include "skelvane/map/Map.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <array>
#include <cstdint>
#include <vector>

namespace skelvane::map {

class LabelCache
{
public:
    LabelCache();

    // A line of a label's text: a stretch of the text without its line break.
    struct Line
    {
        qsizetype start = 0;
        qsizetype length = 0;
        bool hasReturn = false; // holds a carriage return, which is not drawn
        bool stable = false;    // the same as this line of the label's previous text
        qsizetype kept = 0;     // characters at its start that are as in the previous text
    };
    struct Label
    {
        std::uint32_t generation = 0; // of the marker handle the label belongs to
        QString text;
        QVarLengthArray<Line, 4> lines; // up to the last line with something to show
        QSizeF size;                    // with its frame, logical pixels
        QRgb fill = 0;
        QRgb border = 0;
        LabelFrame frame = LabelFrame::RoundedRectangle;
        qreal dpr = 0;
        QPixmap pixmap;
        std::uint64_t lastUsed = 0;
    };
    // How a label is drawn.
    struct Look
    {
        QColor fill;
        QColor border;
        LabelFrame frame = LabelFrame::RoundedRectangle;
    };

    // Starts a frame: counts built labels and reused pictures anew.
    void beginFrame();
    // The label of a marker, measured for `text`; valid until the next call.
    Label& label(MarkerHandle marker, const QString& text);
    // The label's picture at this look and device pixel ratio, drawn if needed.
    const QPixmap& pixmap(Label& label, const Look& look, qreal dpr);
    // Ends a frame: now and then the pictures of labels unused for a while are dropped.
    void endFrame();

    int builtThisFrame() const { return m_built; }
    // Kept pictures of whole lines or of their unchanged heads used by this frame's labels.
    int reusedPicturesThisFrame() const { return m_reusedPictures; }

private:
    struct FrameKey
    {
        QRgb fill;
        QRgb border;
        LabelFrame frame;
        qreal dpr;
        QSizeF size;
        friend bool operator==(const FrameKey&, const FrameKey&) = default;
        friend size_t qHash(const FrameKey& k, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, k.fill, k.border, static_cast<int>(k.frame), k.dpr,
                              k.size.width(), k.size.height());
        }
    };
    struct LineKey
    {
        QString text;
        int row; // the line's place in its label sets its subpixel position
        bool light;
        qreal dpr;
        friend bool operator==(const LineKey&, const LineKey&) = default;
        friend size_t qHash(const LineKey& k, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, k.text, k.row, k.light, k.dpr);
        }
    };
    struct LinePicture
    {
        QImage image;       // device pixels, dpr 1
        QPoint offset;      // of its top left in the label, device pixels
        double advance = 0; // of its text as shaped, logical pixels
        std::uint64_t lastUsed = 0;
    };

    void measure(Label& label, const QString& text);
    // Width of a line (without carriage returns) as the label sizes count it.
    double textAdvance(const QString& line) const;
    static QString lineText(const QString& text, const Line& line);
    QPointF baseline(int row) const;
    const QImage& framePatch(const Look& look, qreal dpr);
    const QImage& frameImage(const Look& look, QSizeF size, qreal dpr);
    const LinePicture& linePicture(const QString& text, int row, bool light, qreal dpr);
    // Draws a line's text, or its part that starts `advance` pixels into the line.
    void drawLine(QPainter& painter, const QString& text, int row, bool light, qreal dpr,
                  double advance = 0) const;
    qsizetype keptHead(const QString& text, const Line& line);
    bool spaceSetsApart(char16_t next);

    static constexpr int kFrameRadius = 4;
    static constexpr int kPadding = 5;
    // Room around a line's picture for ink beyond its advance (accents, overhangs).
    static constexpr int kLineMargin = 4;
    static constexpr qsizetype kMaxFrames = 256;
    static constexpr qsizetype kMaxLines = 1024; // about 10 MB of pictures at most

    QFont m_font;
    QFontMetricsF m_metrics;
    double m_lineSpacing;
    std::array<double, 128> m_asciiAdvance;        // a carriage return counts nothing
    std::array<signed char, 128> m_spaceSetsApart; // unknown (-1), no (0), yes (1)
    std::vector<Label> m_labels;                   // by the marker's slot
    QHash<FrameKey, QImage> m_framePatches;        // by look and dpr only
    QHash<FrameKey, QImage> m_frames;
    QHash<LineKey, LinePicture> m_lines;
    std::uint64_t m_frame = 0;
    int m_built = 0;
    int m_reusedPictures = 0;
};

} // namespace skelvane::map
