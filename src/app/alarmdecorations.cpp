#include "alarmdecorations.h"

#include "alarms/alarmmonitor.h"

#include <QEvent>

AlarmDecorations::AlarmDecorations(const AlarmMonitor &monitor, const FormWidgets &widgets, int linkTipRefreshMs,
                                   QObject *parent)
    : QObject(parent), m_monitor(monitor), m_widgets(widgets), m_linkTipRefreshMs(linkTipRefreshMs)
{
    connect(&monitor, &AlarmMonitor::updated, this, &AlarmDecorations::refresh);
    for (int link = 1; link <= Reading::PanelSlot; ++link)
        if (QWidget *w = lamp(link))
            w->installEventFilter(this);
}

QWidget *AlarmDecorations::lamp(int link) const
{
    return link == Reading::PanelSlot ? m_widgets.Shape7 : m_widgets.slot[size_t(link)].Shape;
}

bool AlarmDecorations::eventFilter(QObject *watched, QEvent *event)
{
    // Fresh figures for whoever is about to read them; the lamp then shows
    // its tooltip as any widget does.
    if (event->type() == QEvent::ToolTip) {
        for (int link = 1; link <= Reading::PanelSlot; ++link)
            if (watched == lamp(link))
                setTip(lamp(link), m_monitor.linkHealthText(link));
    }
    return QObject::eventFilter(watched, event);
}

void AlarmDecorations::setTip(QWidget *widget, const QString &text)
{
    // Unchanged texts are not set again: a tooltip being shown would flicker.
    if (widget && widget->toolTip() != text)
        widget->setToolTip(text);
}

void AlarmDecorations::setMarker(int slot, const QString &marker)
{
    QGroupBox *box = m_widgets.slot[size_t(slot)].GB;
    QString &shown = m_marker[size_t(slot)];
    if (!box || marker == shown)
        return;
    QString caption = box->title();
    // The window may have set its own caption since (param.ini is read when
    // it is first shown): only a marker still at the end is ours to remove.
    if (!shown.isEmpty() && caption.endsWith(shown))
        caption.chop(shown.size());
    box->setTitle(caption + marker);
    shown = marker;
}

void AlarmDecorations::refresh()
{
    const bool lampsDue = !m_sinceLampTips.isValid() || m_sinceLampTips.elapsed() >= m_linkTipRefreshMs;
    if (lampsDue) {
        m_sinceLampTips.start();
        for (int link = 1; link <= Reading::PanelSlot; ++link)
            setTip(lamp(link), m_monitor.linkHealthText(link));
    }
    // Most updates change nothing here: while no readout is stale and none
    // shows a stale text, there is nothing to do; otherwise only a text that
    // differs from the one put up last time reaches the readouts.
    const AlarmMonitor::StaleReadouts stale = m_monitor.staleReadouts();
    if (!stale.any && !m_staleShown)
        return;
    for (int slot : InverterSlot::all()) {
        for (int g = 0; g < ReadoutGroupCount; ++g) {
            const QString text = m_monitor.staleTooltipText(stale, slot, ReadoutGroup(g));
            QString &shown = m_staleTip[size_t(slot)][size_t(g)];
            if (text != shown) {
                shown = text;
                showStaleTip(slot, ReadoutGroup(g), text);
            }
        }
        setMarker(slot, m_monitor.captionMarkerText(stale, slot));
    }
    m_staleShown = stale.any;
}

void AlarmDecorations::showStaleTip(int slot, ReadoutGroup group, const QString &text)
{
    const SlotWidgets &w = m_widgets.slot[size_t(slot)];
    switch (group) {
    case ReadoutGroup::Status:
        setTip(w.LblStatus, text);
        break;
    case ReadoutGroup::Power:
        for (const auto &block : w.values)
            for (Readout *readout : block)
                setTip(readout, text);
        setTip(w.TPower, text);
        break;
    case ReadoutGroup::DailyEnergy:
        setTip(w.DailyEnergy, text);
        break;
    case ReadoutGroup::TotalEnergy:
        setTip(w.ETotal, text);
        break;
    }
}
