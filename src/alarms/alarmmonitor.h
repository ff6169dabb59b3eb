#pragma once

#include "alarms/alarmengine.h"
#include "alarms/linkhealth.h"
#include "readings/readingsstream.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <array>
#include <optional>

// Link health, stale readouts and the alarm rules, fed by the readings
// stream: the one widget-free object that windows, notifications, the
// history and publishing ask. Subscribes to the stream (never to the
// window), and looks at the stream's clock by itself only when time alone
// can change something: an alarm falls due, a readout goes stale or the age
// its tooltip shows changes, the local day ends (AlarmEngine::
// nextDeadlineMs); and at least every Durations::watchMaxSleep. A plant
// that is all down and never answered wakes it only for that. Every alarm
// raised and cleared is also one line on stderr, in the logging category
// "brelvon.alarms" (info), as alarmLogLine() writes it. Lives on the
// stream's thread.
//
// How long something has lasted is measured on the stream's monotonic
// clock: the rules see the wall clock of the start carried forward by it.
// When the wall clock is set (NTP at boot, an operator) by more than
// WallStepMs, the monitor notices at its next reading or look and moves
// every moment it remembers by the step, so that durations stay what they
// were and the times it shows and tells read as the wall clock does.
class AlarmMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int RecentKeep = 1000;
    // A difference between the two clocks' progress smaller than this is
    // taken for the wall clock's slewing, not a step.
    static constexpr qint64 WallStepMs = 1000;

    AlarmMonitor(ReadingsStream &stream, const WatchedPlant &plant, const AlarmSettings &settings,
                 const Durations &durations = Durations::product(),
                 const QTimeZone &zone = QTimeZone::systemTimeZone(), QObject *parent = nullptr);
    ~AlarmMonitor() override;

    // Subscribes to the stream and starts looking at the clock (the first
    // time at once, from the event loop).
    void start();
    // When the monitor next looks at the clock by itself (stream clock, ms);
    // readings make it look sooner.
    qint64 nextLookMs() const { return m_nextLookMs; }

    // The time the rules and the texts go by: the wall clock, as of the
    // monitor's last look at it, carried forward by the monotonic clock.
    qint64 nowMs() const { return m_stream.clock().monotonicMs() + m_wallMinusMono; }
    const AlarmEngine &engine() const { return m_engine; }
    const LocalDays &days() const { return m_engine.days(); }

    // The alarms active now (their raising events) and the last RecentKeep
    // events, raised and cleared, oldest first.
    QList<AlarmEvent> activeAlarms() const { return m_engine.active(); }
    const QList<AlarmEvent> &recentEvents() const { return m_recent; }

    // Link 1..6 or Reading::PanelSlot, now.
    LinkHealthSnapshot linkHealth(int link) const;
    // The lamp's tooltip (see ::linkHealthText); "<name>: switched off (Null)"
    // for a link switched off.
    QString linkHealthText(int link) const;

    // Staleness of an inverter's readouts now: the time of the group's last
    // answer when it is stale, nullopt when it is current or never came.
    std::optional<qint64> staleSince(int slot, ReadoutGroup group) const;
    // "last answer 13:42:05, 2 h 11 min ago" for a stale group, else empty.
    QString staleTooltipText(int slot, ReadoutGroup group) const;
    // " — no answer since 13:42" (the oldest stale group's last answer)
    // while any group of the slot is stale, else empty.
    QString captionMarkerText(int slot) const;

    // staleSince() of every inverter's every group, as of one look at the
    // clock: what is shown after each update is read from one of these.
    struct StaleReadouts {
        qint64 nowMs = 0;
        bool any = false; // some group of some inverter is stale
        std::array<std::array<std::optional<qint64>, ReadoutGroupCount>, WatchedPlant::InverterCount + 1> since{};
    };
    StaleReadouts staleReadouts() const;
    QString staleTooltipText(const StaleReadouts &stale, int slot, ReadoutGroup group) const;
    QString captionMarkerText(const StaleReadouts &stale, int slot) const;

    // Daily yields of completed days for the usual shares (history store).
    void setYieldHistory(const QList<DayYield> &yields) { m_engine.setYieldHistory(yields); }

    // Alarms still raised when the monitor last stopped (see
    // AlarmEngine::resume): those taken are active again, each logged as
    // one line "... alarm still raised: ..." and announced with
    // alarmsResumed (emitted even when none is taken). Returns them.
    QList<AlarmEvent> resumeAlarms(const QList<AlarmEvent> &open);
    // Says that alarms of the last run are being looked for: until the
    // next resumeAlarms, resumePending() is true, so that those who publish
    // the state of every alarm can wait instead of saying "off" first.
    void expectResume() { m_resumePending = true; }
    bool resumePending() const { return m_resumePending; }

signals:
    // An alarm raised or cleared.
    void alarmEvent(const AlarmEvent &event);
    // Alarms of the last run taken as active again (raising events; may be
    // none): resumePending() is false from now on.
    void alarmsResumed(const QList<AlarmEvent> &alarms);
    // Readings were taken or the monitor looked at the clock: tooltips and
    // markers may read differently. Without readings at least every
    // Durations::watchMaxSleep, so texts that age are redone that often.
    void updated();

private:
    void take(const Reading &reading);
    void onTick();
    // Compares the two clocks; a step of the wall clock moves what the
    // rules and the link health remember.
    void followWallClock();
    void arm();
    std::optional<qint64> nextStaleTextChangeMs(const StaleReadouts &stale) const;
    void emitEvents(const QList<AlarmEvent> &events);

    ReadingsStream &m_stream;
    AlarmEngine m_engine;
    std::array<std::optional<LinkHealth>, WatchedPlant::LinkCount + 1> m_health;
    QList<AlarmEvent> m_recent;
    QTimer m_tick;
    int m_maxSleepMs;
    qint64 m_wallMinusMono = 0; // the wall clock ahead of the monotonic one, as last seen
    qint64 m_evaluatedMs = -1; // the rules were last applied at this time
    qint64 m_nextLookMs = 0;
    QMetaObject::Connection m_subscription;
    bool m_updatePosted = false;
    bool m_resumePending = false;
};
