#include "readoutglyphs.h"

#include <QGlyphRun>
#include <QHash>
#include <QPaintDevice>
#include <QRect>
#include <QTextLayout>

#include <cmath>

namespace {

struct LaidOut {
    QList<QGlyphRun> runs;
    qreal width = 0, ascent = 0, descent = 0;
};

// One unwrapped line, as QPainter::drawText shapes and lays it out.
LaidOut layOut(const QString &text, const QFont &font, const QPaintDevice *device)
{
    QTextLayout layout(text, font, const_cast<QPaintDevice *>(device));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    return {layout.glyphRuns(), line.horizontalAdvance(), line.ascent(), line.descent()};
}

// The texts the table is checked against: every character in another order
// and beside other neighbours, and the shapes readouts really show.
QString checkText()
{
    QString text;
    for (char16_t c = 0x7E; c >= 0x20; --c)
        text += QChar(c);
    return text + QStringLiteral("0011223344556677889900 -1.5E+15 229,8 V 12.34 A 4711 W 000123 -2147483648 Wh "
                                 "0.05 KW NaN Inf -Inf Feed-In MPP");
}

} // namespace

std::shared_ptr<const ReadoutGlyphs> ReadoutGlyphs::forFont(const QFont &font, const QPaintDevice *device)
{
    static QHash<QString, std::weak_ptr<const ReadoutGlyphs>> cache;
    const QString key = font.key() + QLatin1Char('@') + QString::number(device->logicalDpiX()) + QLatin1Char('x')
        + QString::number(device->logicalDpiY());
    if (auto shared = cache.value(key).lock())
        return shared;
    auto made = std::make_shared<const ReadoutGlyphs>(font, device);
    cache.insert(key, made);
    return made;
}

ReadoutGlyphs::ReadoutGlyphs(const QFont &font, const QPaintDevice *device)
{
    QString all;
    for (char16_t c = first; c <= last; ++c)
        all += QChar(c);
    const LaidOut table = layOut(all, font, device);
    if (table.runs.size() != 1 || table.runs[0].glyphIndexes().size() != all.size())
        return; // a fallback face or a ligature: not one glyph per character
    const QList<quint32> glyphs = table.runs[0].glyphIndexes();
    const QList<QPointF> positions = table.runs[0].positions();
    for (qsizetype i = 0; i < all.size(); ++i) {
        m_glyph[i] = glyphs[i];
        m_advance[i] = (i + 1 < all.size() ? positions[i + 1].x() : table.width) - positions[i].x();
    }
    m_raw = table.runs[0].rawFont();
    m_ascent = table.ascent;
    m_descent = table.descent;

    // Adding up advances must give exactly the positions shaping gives.
    const QString check = checkText();
    const LaidOut shaped = layOut(check, font, device);
    m_usable = true;
    QGlyphRun placed;
    const QRect wide(0, 0, 0x100000, 40);
    if (shaped.runs.size() != 1 || !place(check, wide, placed)) {
        m_usable = false;
        return;
    }
    const QList<QPointF> want = shaped.runs[0].positions();
    const QList<QPointF> got = placed.positions();
    const qreal shift = got.value(0).x() - want.value(0).x();
    m_usable = shaped.runs[0].glyphIndexes() == placed.glyphIndexes() && want.size() == got.size()
        && std::abs(wide.right() + 1 - (got.value(0).x() + shaped.width)) < 1e-9;
    for (qsizetype i = 0; m_usable && i < want.size(); ++i)
        m_usable = got[i].x() - shift == want[i].x();
}

bool ReadoutGlyphs::place(const QString &text, const QRect &rect, QGlyphRun &run) const
{
    if (!m_usable)
        return false;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(text.size());
    positions.reserve(text.size());
    // Right-aligned: the line ends at the rectangle's right edge; centred
    // vertically, its top on the 1/64 pixel grid text positions use.
    qreal width = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < first || u > last || m_glyph[u - first] == 0)
            return false;
        width += m_advance[u - first];
    }
    const qreal top = std::round((rect.y() + (rect.height() - (m_ascent + m_descent)) / 2) * 64) / 64;
    const qreal baseline = top + m_ascent;
    qreal x = rect.x() + rect.width() - width;
    for (const QChar c : text) {
        const int i = c.unicode() - first;
        glyphs.append(m_glyph[i]);
        positions.append(QPointF(x, baseline));
        x += m_advance[i];
    }
    run.setRawFont(m_raw);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    return true;
}
