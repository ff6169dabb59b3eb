#include "linktimeline.h"

#include "chartstyle.h"
#include "history/historylogic.h"
#include "linkmodels.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace plant {

using namespace history;

namespace {
const QColor connectedColor(0, 128, 0); // the lamp of an established link
const QColor downColor(255, 0, 0);      // the lamp of a link that is not
const int legendHeight = 22;
const int axisHeight = 18;

QBrush stateBrush(LinkState state)
{
    switch (state) {
    case LinkState::Connected:
        return connectedColor;
    case LinkState::Down:
        return downColor;
    case LinkState::Error:
        return QBrush(QColor(120, 0, 0), Qt::BDiagPattern);
    case LinkState::NotWatched:
        return notWatchedColor();
    }
    return Qt::NoBrush;
}

void fillState(QPainter &p, const QRect &r, LinkState state)
{
    if (state == LinkState::Error)
        p.fillRect(r, downColor); // red under dark stripes
    p.fillRect(r, stateBrush(state));
}
} // namespace

LinkTimeline::LinkTimeline(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("linkTimeline"));
    setAccessibleName(QStringLiteral("Link timeline"));
    setAccessibleDescription(QStringLiteral("The same intervals are listed in the tables below"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LinkTimeline::setLinks(const LinksData &data, qint64 dayStartMs, qint64 dayEndMs)
{
    m_data = data;
    m_dayStartMs = dayStartMs;
    m_dayEndMs = std::max(dayEndMs, dayStartMs + 1);
    update();
}

QSize LinkTimeline::sizeHint() const
{
    const int row = fontMetrics().height() + 8;
    return QSize(640, PanelSlot * row + axisHeight + legendHeight + 8);
}

QSize LinkTimeline::minimumSizeHint() const
{
    const int row = fontMetrics().height() + 4;
    return QSize(320, PanelSlot * row + axisHeight + legendHeight + 4);
}

LinkTimeline::Geometry LinkTimeline::geometryNow() const
{
    Geometry g;
    for (int slot = 1; slot <= PanelSlot; ++slot)
        g.nameWidth = std::max(g.nameWidth, fontMetrics().horizontalAdvance(m_data.links[slot].name));
    g.nameWidth = std::min(g.nameWidth + 12, width() / 3);
    const int available = height() - axisHeight - legendHeight - 4;
    g.rowHeight = std::max(8, available / PanelSlot);
    // The right margin leaves room for the last hour's label.
    const int right = fontMetrics().horizontalAdvance(QStringLiteral("24:00")) / 2 + 4;
    g.plot = QRect(g.nameWidth, 2, std::max(10, width() - g.nameWidth - right), g.rowHeight * PanelSlot);
    return g;
}

int LinkTimeline::xOf(qint64 ms, const Geometry &g) const
{
    const double f = double(std::clamp(ms, m_dayStartMs, m_dayEndMs) - m_dayStartMs) / double(m_dayEndMs - m_dayStartMs);
    return g.plot.left() + int(f * g.plot.width() + 0.5);
}

void LinkTimeline::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    const Geometry g = geometryNow();
    p.fillRect(g.plot, plotColor());
    const QColor text = palette().color(QPalette::WindowText);

    // The strips, one row per link; a state shorter than a pixel still shows.
    for (int slot = 1; slot <= PanelSlot; ++slot) {
        const int top = g.plot.top() + (slot - 1) * g.rowHeight;
        p.setPen(text);
        p.drawText(QRect(0, top, g.nameWidth - 6, g.rowHeight), Qt::AlignRight | Qt::AlignVCenter,
                   fontMetrics().elidedText(m_data.links[slot].name, Qt::ElideRight, g.nameWidth - 6));
        const QRect band(g.plot.left(), top + 3, g.plot.width(), g.rowHeight - 6);
        for (const LinkInterval &iv : m_data.intervals) {
            if (iv.slot != slot)
                continue;
            const int x0 = xOf(iv.startMs, g);
            const int x1 = std::max(x0 + 1, xOf(iv.endMs, g));
            fillState(p, QRect(x0, band.top(), x1 - x0, band.height()), iv.state);
        }
    }

    // Hour lines and labels, every two or three hours as room allows.
    const qint64 hours = (m_dayEndMs - m_dayStartMs + MsPerHour - 1) / MsPerHour;
    const int labelWidth = fontMetrics().horizontalAdvance(QStringLiteral("00:00")) + 10;
    int every = 1;
    while (every < 12 && g.plot.width() * every / std::max<qint64>(1, hours) < labelWidth)
        ++every;
    while (24 % every != 0)
        ++every;
    for (qint64 h = 0; h <= hours; ++h) {
        const qint64 t = std::min(m_dayStartMs + h * MsPerHour, m_dayEndMs);
        const int x = xOf(t, g);
        p.setPen(QPen(gridColor(), 1, Qt::DotLine));
        p.drawLine(x, g.plot.top(), x, g.plot.bottom());
        if (h % every != 0)
            continue;
        p.setPen(text);
        p.drawLine(x, g.plot.bottom() + 1, x, g.plot.bottom() + 3);
        const QString label = t >= m_dayEndMs ? QStringLiteral("24:00")
                                               : QDateTime::fromMSecsSinceEpoch(t, Qt::LocalTime).toString(QStringLiteral("HH:mm"));
        p.drawText(QRect(x - labelWidth / 2, g.plot.bottom() + 3, labelWidth, axisHeight - 3), Qt::AlignCenter, label);
    }
    if (m_data.endMs < m_dayEndMs) {
        // Today: what has not happened yet.
        const int now = xOf(m_data.endMs, g);
        p.setPen(QPen(QColor(255, 255, 0), 1));
        p.drawLine(now, g.plot.top(), now, g.plot.bottom());
    }

    // The legend: a swatch and a word per state.
    int x = g.plot.left();
    const int y = g.plot.bottom() + axisHeight + 4;
    const struct {
        const char *word;
        std::optional<LinkState> state;
    } legend[] = {{"connected", LinkState::Connected}, {"down", LinkState::Down}, {"error", LinkState::Error},
                  {"not watched", LinkState::NotWatched}, {"nothing recorded", std::nullopt}};
    for (const auto &entry : legend) {
        const QRect swatch(x, y + 3, 22, legendHeight - 8);
        p.fillRect(swatch, plotColor());
        if (entry.state)
            fillState(p, swatch.adjusted(1, 1, -1, -1), *entry.state);
        p.setPen(text);
        const QString word = QString::fromLatin1(entry.word);
        p.drawText(QRect(x + 26, y, fontMetrics().horizontalAdvance(word) + 4, legendHeight), Qt::AlignVCenter, word);
        x += 26 + fontMetrics().horizontalAdvance(word) + 18;
    }
}

const LinkInterval *LinkTimeline::intervalAt(const QPoint &pos) const
{
    const Geometry g = geometryNow();
    if (!g.plot.contains(pos))
        return nullptr;
    const int slot = 1 + (pos.y() - g.plot.top()) / g.rowHeight;
    for (const LinkInterval &iv : m_data.intervals)
        if (iv.slot == slot && pos.x() >= xOf(iv.startMs, g) && pos.x() <= std::max(xOf(iv.startMs, g) + 1, xOf(iv.endMs, g)))
            return &iv;
    return nullptr;
}

bool LinkTimeline::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (const LinkInterval *iv = intervalAt(help->pos())) {
            QString tip = QStringLiteral("%1: %2 %3–%4 (%5)")
                                  .arg(m_data.links[iv->slot].name, QString::fromLatin1(linkStateName(iv->state)),
                                       clockText(iv->startMs), clockText(iv->endMs), durationText(iv->endMs - iv->startMs));
            if (iv->state == LinkState::Error)
                tip += QLatin1Char('\n') + errorText(iv->errorCode, iv->errorText)
                       + (iv->repeats > 1 ? QStringLiteral(", %1 times").arg(iv->repeats) : QString());
            if (iv->state == LinkState::NotWatched)
                tip += QStringLiteral("\nno monitor ran: what the link did then is not known");
            QToolTip::showText(help->globalPos(), tip, this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}

} // namespace plant
