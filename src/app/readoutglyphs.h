#pragma once

#include <QFont>
#include <QRawFont>

#include <array>
#include <memory>

class QGlyphRun;
class QPaintDevice;
class QPointF;
class QRect;
class QString;

// The glyphs of one font for single-line texts of printable ASCII, laid out
// once: such a text is then placed by adding up advances, without shaping
// it again at every paint. Only a font that places its glyphs that simply
// (one glyph per character, no kerning, no ligatures), as the monospaced
// readout faces do, is usable; for any other, callers paint as usual.
class ReadoutGlyphs
{
public:
    // Shared by every caller with the same font and paint device resolution.
    static std::shared_ptr<const ReadoutGlyphs> forFont(const QFont &font, const QPaintDevice *device);

    bool usable() const { return m_usable; }

    // The glyphs of `text` at the place where QPainter::drawText(rect,
    // Qt::AlignRight | Qt::AlignVCenter, text) puts them, as a run to draw
    // at the origin. False when a character of `text` is not in the table.
    bool place(const QString &text, const QRect &rect, QGlyphRun &run) const;

    ReadoutGlyphs(const QFont &font, const QPaintDevice *device);

private:
    static constexpr char16_t first = 0x20, last = 0x7E;

    bool m_usable = false;
    QRawFont m_raw;
    std::array<quint32, last - first + 1> m_glyph{}; // 0: not usable
    std::array<qreal, last - first + 1> m_advance{};
    qreal m_ascent = 0, m_descent = 0;
};
