#pragma once

#include "alarms/alarmmonitor.h"
#include "durations.h"

#include <QObject>

#include <memory>

class AlarmDecorations;
class AlarmNotifier;
class TForm2;

// The alarms on a running monitor window: the alarm monitor's marks on the
// window (lamp tooltips, stale readouts, caption markers) and desktop
// notifications. The monitor itself runs beside the core, window or not.
class AlarmWatch : public QObject {
public:
    AlarmWatch(AlarmMonitor &monitor, TForm2 &form, const Durations &durations = Durations::product(),
               QObject *parent = nullptr);
    ~AlarmWatch() override;

    AlarmMonitor &monitor() { return m_monitor; }

private:
    AlarmMonitor &m_monitor;
    std::unique_ptr<AlarmDecorations> m_decorations;
    std::unique_ptr<AlarmNotifier> m_notifier;
};
