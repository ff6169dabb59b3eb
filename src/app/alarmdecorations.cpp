#include "alarmdecorations.h"

#include "alarms/alarmmonitor.h"

AlarmDecorations::AlarmDecorations(const AlarmMonitor &monitor, const FormWidgets &widgets, QObject *parent)
    : QObject(parent), m_monitor(monitor), m_widgets(widgets)
{
    connect(&monitor, &AlarmMonitor::updated, this, &AlarmDecorations::refresh);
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
    for (int slot = 1; slot <= 6; ++slot) {
        const SlotWidgets &w = m_widgets.slot[size_t(slot)];
        setTip(w.Shape, m_monitor.linkHealthText(slot));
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
    setTip(m_widgets.Shape7, m_monitor.linkHealthText(Reading::PanelSlot));
}
