#include "alarmwatch.h"

#include "alarmdecorations.h"
#include "alarmnotifier.h"
#include "tform2.h"

AlarmWatch::AlarmWatch(AlarmMonitor &monitor, TForm2 &form, const Durations &durations, QObject *parent)
    : QObject(parent), m_monitor(monitor)
{
    m_decorations = std::make_unique<AlarmDecorations>(m_monitor, form.widgets(), durations.linkTipRefresh);
    m_notifier = std::make_unique<AlarmNotifier>(m_monitor, &form);
}

AlarmWatch::~AlarmWatch() = default;
