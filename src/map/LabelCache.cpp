#include "skelvane/map/LabelCache.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace skelvane::map {

namespace {

QFont labelFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    return font;
}

// Drops the entries of a cache unused in the last `keep` frames.
template <typename Hash> void dropUnused(Hash& hash, std::uint64_t frame, std::uint64_t keep)
{
    for (auto it = hash.begin(); it != hash.end();) {
        it = frame - it->lastUsed > keep ? hash.erase(it) : std::next(it);
    }
}

} // namespace

LabelCache::LabelCache()
    : m_font(labelFont())
    , m_metrics(m_font)
    , m_lineSpacing(m_metrics.lineSpacing())
{
    for (std::size_t u = 0; u < m_asciiAdvance.size(); ++u) {
        m_asciiAdvance[u] =
            u == u'\r' ? 0 : m_metrics.horizontalAdvance(QChar(static_cast<char16_t>(u)));
    }
    m_spaceSetsApart.fill(-1);
}

void LabelCache::beginFrame()
{
    ++m_frame;
    m_built = 0;
    m_reusedPictures = 0;
}

LabelCache::Label& LabelCache::label(MarkerHandle marker, const QString& text)
{
    if (marker.index >= m_labels.size()) {
        m_labels.resize(marker.index + 1);
    }
    Label& label = m_labels[marker.index];
    if (label.generation != marker.generation) {
        label = Label(); // the slot holds another marker now
        label.generation = marker.generation;
    }
    label.lastUsed = m_frame;
    if (label.text != text) {
        measure(label, text);
    }
    return label;
}

double LabelCache::textAdvance(const QString& line) const
{
    double width = 0;
    for (const QChar ch : line) {
        if (ch.unicode() >= 128) {
            return m_metrics.horizontalAdvance(line);
        }
        width += m_asciiAdvance[ch.unicode()];
    }
    return width + 1;
}

void LabelCache::measure(Label& label, const QString& text)
{
    // The lines of the text without carriage returns, up to the last one with something to
    // show, each measured. A line that matches the same line of the previous text is marked
    // stable: its drawn picture is kept for the next time.
    QVarLengthArray<Line, 4> lines;
    QVarLengthArray<double, 4> widths;
    const QStringView all(text);
    for (qsizetype start = 0; start <= all.size();) {
        qsizetype end = all.indexOf(u'\n', start);
        end = end < 0 ? all.size() : end;
        const Line line{start, end - start, all.mid(start, end - start).contains(u'\r'), false};
        // Plain ASCII lines are measured from a table of advances (a carriage return adds
        // nothing), the rest by shaping.
        double width = 0;
        bool ascii = true;
        for (qsizetype i = start; i < end; ++i) {
            const char16_t u = all[i].unicode();
            if (u >= 128) {
                ascii = false;
                break;
            }
            width += m_asciiAdvance[u];
        }
        width = ascii ? width + 1 // room for kerning the table does not know
                      : m_metrics.horizontalAdvance(lineText(text, line));
        lines.append(line);
        widths.append(width);
        start = end + 1;
    }
    while (!lines.isEmpty() &&
           all.mid(lines.last().start, lines.last().length).trimmed().isEmpty()) {
        lines.removeLast();
    }
    double textWidth = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        textWidth = std::max(textWidth, widths[i]);
        if (i < label.lines.size()) {
            const Line& before = label.lines[i];
            const QStringView now = all.mid(lines[i].start, lines[i].length);
            const QStringView then = QStringView(label.text).mid(before.start, before.length);
            const qsizetype common = std::min(now.size(), then.size());
            qsizetype kept = 0;
            while (kept < common && now[kept] == then[kept]) {
                ++kept;
            }
            lines[i].kept = kept;
            lines[i].stable = kept == now.size() && kept == then.size();
        }
    }
    label.text = text;
    label.lines = lines;
    label.size = lines.isEmpty() ? QSizeF()
                                 : QSizeF(std::ceil(textWidth) + 2 * kPadding,
                                          std::ceil(m_lineSpacing * lines.size()) + kPadding);
    label.pixmap = QPixmap();
}

QString LabelCache::lineText(const QString& text, const Line& line)
{
    QString s = text.mid(line.start, line.length);
    if (line.hasReturn) {
        s.remove(u'\r');
    }
    return s;
}

QPointF LabelCache::baseline(int row) const
{
    return {kPadding, kPadding / 2.0 + m_metrics.ascent() + row * m_lineSpacing};
}

const QImage& LabelCache::framePatch(const Look& look, qreal dpr)
{
    // An antialiased rounded outline costs a tenth of a millisecond per label; drawn once per
    // look into a small patch, each frame of a new size is nine blits.
    const FrameKey key{look.fill.rgba(), look.border.rgba(), look.frame, dpr, {}};
    auto it = m_framePatches.find(key);
    if (it != m_framePatches.end()) {
        return *it;
    }
    const QSizeF size(2 * kFrameRadius + 1, 2 * kFrameRadius + 1);
    QImage patch((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    patch.setDevicePixelRatio(dpr);
    patch.fill(Qt::transparent);
    QPainter p(&patch);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(look.frame == LabelFrame::None ? QPen(Qt::NoPen) : QPen(look.border, 1));
    p.setBrush(look.fill);
    const QRectF r = QRectF(QPointF(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5);
    if (look.frame == LabelFrame::RoundedRectangle) {
        p.drawRoundedRect(r, kFrameRadius, kFrameRadius);
    } else {
        p.drawRect(r);
    }
    p.end();
    if (m_framePatches.size() > 64) {
        m_framePatches.clear();
    }
    return *m_framePatches.insert(key, patch);
}

const QImage& LabelCache::frameImage(const Look& look, QSizeF size, qreal dpr)
{
    // Labels of a kind share a few sizes (digits are equally wide), so a label's empty frame
    // is usually a copy of one drawn before.
    const FrameKey key{look.fill.rgba(), look.border.rgba(), look.frame, dpr, size};
    auto it = m_frames.find(key);
    if (it != m_frames.end()) {
        return *it;
    }
    const QImage& patch = framePatch(look, dpr);
    QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Nine pieces: corners as they are, edges and middle stretched. The stretched pieces are
    // uniform along their stretch, so plain (unsmoothed) scaling is exact.
    const QRectF target(QPointF(0, 0), size);
    const double r = kFrameRadius;
    const double xs[] = {target.left(), target.left() + r, target.right() - r, target.right()};
    const double ys[] = {target.top(), target.top() + r, target.bottom() - r, target.bottom()};
    const double ps[] = {0, r, r + 1, 2 * r + 1};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRectF to(QPointF(xs[col], ys[row]), QPointF(xs[col + 1], ys[row + 1]));
            const QRectF from(QPointF(ps[col], ps[row]) * dpr,
                              QPointF(ps[col + 1], ps[row + 1]) * dpr);
            if (to.isValid()) {
                painter.drawImage(to, patch, from);
            }
        }
    }
    painter.end();
    if (m_frames.size() >= kMaxFrames) {
        m_frames.clear();
    }
    return *m_frames.insert(key, image);
}

void LabelCache::drawLine(QPainter& painter, const QString& text, int row, bool light, qreal dpr,
                          double advance) const
{
    // The painter works in device pixels; the text is placed as on a painter at `dpr`.
    const QTransform device = painter.transform();
    painter.setTransform(QTransform::fromScale(dpr, dpr) * device);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(light ? Qt::white : Qt::black);
    painter.setFont(m_font);
    painter.drawText(baseline(row) + QPointF(advance, 0), text);
    painter.setTransform(device);
}

const LabelCache::LinePicture& LabelCache::linePicture(const QString& text, int row, bool light,
                                                       qreal dpr)
{
    LineKey key{text, row, light, dpr};
    auto it = m_lines.find(key);
    if (it == m_lines.end()) {
        // Drawn on its own at whole device pixels from where it sits in a label, so that the
        // glyphs land on the same subpixel positions and the picture blends in unchanged.
        const int margin = static_cast<int>(std::ceil(kLineMargin * dpr));
        const QPointF at = baseline(row) * dpr;
        const QPoint offset(static_cast<int>(std::floor(at.x())) - margin,
                            static_cast<int>(std::floor(at.y() - m_metrics.ascent() * dpr)) -
                                margin);
        const QSize size(static_cast<int>(std::ceil(textAdvance(text) * dpr)) + 2 * margin + 1,
                         static_cast<int>(std::ceil(m_lineSpacing * dpr)) + 2 * margin + 1);
        LinePicture picture;
        picture.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        picture.image.fill(Qt::transparent);
        picture.offset = offset;
        picture.advance = m_metrics.horizontalAdvance(text);
        QPainter painter(&picture.image);
        painter.setTransform(QTransform::fromTranslate(-offset.x(), -offset.y()));
        drawLine(painter, text, row, light, dpr);
        painter.end();
        if (m_lines.size() >= kMaxLines) {
            dropUnused(m_lines, m_frame, 1);
            if (m_lines.size() >= kMaxLines) {
                m_lines.clear();
            }
        }
        it = m_lines.emplace(std::move(key), std::move(picture));
    }
    it->lastUsed = m_frame;
    return *it;
}

bool LabelCache::spaceSetsApart(char16_t next)
{
    // A space followed by this character: shaped apart as together, so that a line can be
    // drawn in two pieces split after the space.
    if (m_spaceSetsApart[next] < 0) {
        const QString space(u' ');
        const QString ch(QChar{next});
        m_spaceSetsApart[next] =
            m_metrics.horizontalAdvance(space + ch) ==
            m_metrics.horizontalAdvance(space) + m_metrics.horizontalAdvance(ch);
    }
    return m_spaceSetsApart[next] == 1;
}

qsizetype LabelCache::keptHead(const QString& text, const Line& line)
{
    // The start of a changed line that the previous text had too, up to and including its last
    // space; 0 when the line cannot be split there.
    const QStringView raw = QStringView(text).mid(line.start, line.length);
    const qsizetype head = raw.left(line.kept).lastIndexOf(u' ') + 1;
    if (head <= 0 || head >= raw.size()) {
        return 0;
    }
    for (const QChar ch : raw.left(head + 1)) {
        if (ch.unicode() >= 128 || ch == u'\r') {
            return 0;
        }
    }
    return spaceSetsApart(raw[head].unicode()) ? head : 0;
}

const QPixmap& LabelCache::pixmap(Label& label, const Look& look, qreal dpr)
{
    if (!label.pixmap.isNull() && label.fill == look.fill.rgba() &&
        label.border == look.border.rgba() && label.frame == look.frame && label.dpr == dpr) {
        return label.pixmap;
    }
    ++m_built;
    label.fill = look.fill.rgba();
    label.border = look.border.rgba();
    label.frame = look.frame;
    label.dpr = dpr;
    // Composed in device pixels: the frame, then each line, from its kept picture when the
    // line is one that stays the same from one text to the next.
    QImage image = frameImage(look, label.size, dpr).copy();
    image.setDevicePixelRatio(1);
    const bool light = qGray(look.fill.rgb()) < 128;
    {
        QPainter painter(&image);
        for (qsizetype i = 0; i < label.lines.size(); ++i) {
            const Line& line = label.lines[i];
            const int row = static_cast<int>(i);
            const QString text = lineText(label.text, line);
            if (line.stable) {
                const LinePicture& picture = linePicture(text, row, light, dpr);
                painter.drawImage(picture.offset, picture.image);
                ++m_reusedPictures;
            } else if (const qsizetype head = keptHead(label.text, line); head > 0) {
                // "ALT 3100ft" after "ALT 3000ft": the head up to its last kept space is a
                // kept picture, and only the rest is laid out and drawn.
                const LinePicture& picture = linePicture(text.left(head), row, light, dpr);
                painter.drawImage(picture.offset, picture.image);
                ++m_reusedPictures;
                drawLine(painter, text.mid(head), row, light, dpr, picture.advance);
            } else {
                drawLine(painter, text, row, light, dpr);
            }
        }
    }
    image.setDevicePixelRatio(dpr);
    label.pixmap = QPixmap::fromImage(std::move(image));
    return label.pixmap;
}

void LabelCache::endFrame()
{
    if (m_frame % 64 == 0) {
        for (Label& label : m_labels) {
            if (m_frame - label.lastUsed > 120 && label.generation != 0) {
                label = Label(); // a marker gone or long off screen
            }
        }
    }
}

} // namespace skelvane::map
