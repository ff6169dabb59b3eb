#include "service/alarmhistory.h"

#include "history/historyrecorder.h"

AlarmHistory::AlarmHistory(AlarmMonitor &monitor, HistoryRecorder &recorder, QObject *parent)
    : QObject(parent), m_monitor(monitor), m_recorder(recorder)
{
    connect(&monitor, &AlarmMonitor::alarmEvent, &recorder, &HistoryRecorder::recordAlarm);
    connect(&monitor, &AlarmMonitor::updated, this, &AlarmHistory::askForYields);
    connect(&recorder, &HistoryRecorder::openAlarms, this, &AlarmHistory::resume);
    connect(&recorder, &HistoryRecorder::yieldHistory, &monitor, &AlarmMonitor::setYieldHistory);
    if (recorder.isRunning())
        monitor.expectResume();
    askForYields();
}

void AlarmHistory::askForYields()
{
    const QDate today = m_monitor.days().dayOf(m_monitor.nowMs());
    if (today == m_askedFor)
        return;
    m_askedFor = today;
    m_recorder.requestYields(today.addDays(-m_monitor.engine().settings().shareDays), today.addDays(-1));
}

void AlarmHistory::resume(const QList<AlarmEvent> &open)
{
    m_monitor.resumeAlarms(open);
    const qint64 now = m_monitor.nowMs();
    for (const AlarmEvent &e : open) {
        if (m_monitor.engine().isActive(e.kind, e.slot))
            continue; // taken, or raised again in this run already: the same alarm
        m_recorder.recordAlarm(
                AlarmEvent{e.kind, e.slot, e.name, false, now, e.raisedMs, e.name + QStringLiteral(": no longer watched")});
    }
}
