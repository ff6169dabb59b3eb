#pragma once

#include "alarms/alarmmonitor.h"
#include "durations.h"

#include <QObject>

#include <memory>

class AlarmDecorations;
class AlarmNotifier;
class TForm2;

// The alarms of a running monitor window: the alarm monitor fed by the
// window's readings stream, its marks on the window (lamp tooltips, stale
// readouts, caption markers) and desktop notifications. Reads the names,
// the hosts ("Null" never alarms) and the [Alarms] section of the param.ini
// at iniPath once, as the window does. Starts watching at once.
class AlarmWatch : public QObject {
public:
    AlarmWatch(TForm2 &form, const QString &iniPath, const Durations &durations = Durations::product(),
               QObject *parent = nullptr);
    ~AlarmWatch() override;

    AlarmMonitor &monitor() { return *m_monitor; }

private:
    std::unique_ptr<AlarmMonitor> m_monitor;
    std::unique_ptr<AlarmDecorations> m_decorations;
    std::unique_ptr<AlarmNotifier> m_notifier;
};
