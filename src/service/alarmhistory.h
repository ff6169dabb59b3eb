#pragma once

#include "alarms/alarmmonitor.h"

#include <QDate>
#include <QObject>

class HistoryRecorder;

// Joins the alarm monitor and the history recorder, both on the window's
// (or the headless monitor's) thread, and does nothing there but hand
// values over; every disk access is on the recorder's writer thread.
//
// - Every alarm raised and cleared goes into the history file (table alarm).
// - The alarms the file holds as still raised from the last run are given to
//   the monitor (AlarmMonitor::resumeAlarms) once the file is open, so they
//   are cleared once when their condition is over; one the monitor cannot
//   take (its slot is now "Null", or the kind no longer applies) is closed
//   at once, with "<name>: no longer watched". Until then (when the
//   recorder runs) the monitor's resumePending() is true.
// - The inverters' daily yields of the ShareDays days before today are given
//   to the monitor (AlarmMonitor::setYieldHistory) at the start and again
//   when the monitor's clock enters a new local day.
class AlarmHistory : public QObject {
    Q_OBJECT
public:
    AlarmHistory(AlarmMonitor &monitor, HistoryRecorder &recorder, QObject *parent = nullptr);

private:
    void askForYields();
    void resume(const QList<AlarmEvent> &open);

    AlarmMonitor &m_monitor;
    HistoryRecorder &m_recorder;
    QDate m_askedFor;
};
