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
    for (int slot : InverterSlot::all()) {
        const SlotWidgets &w = m_widgets.slot[size_t(slot)];
        setTip(w.LblStatus, m_monitor.staleTooltipText(slot, ReadoutGroup::Status));
        const QString power = m_monitor.staleTooltipText(slot, ReadoutGroup::Power);
        for (const auto &block : w.values)
            for (Readout *readout : block)
                setTip(readout, power);
        setTip(w.TPower, power);
        setTip(w.DailyEnergy, m_monitor.staleTooltipText(slot, ReadoutGroup::DailyEnergy));
        setTip(w.ETotal, m_monitor.staleTooltipText(slot, ReadoutGroup::TotalEnergy));
        setMarker(slot, m_monitor.captionMarkerText(slot));
    }
}
