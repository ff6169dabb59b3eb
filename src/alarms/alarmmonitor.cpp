#include "alarms/alarmmonitor.h"

#include "alarms/alarmtexts.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcAlarms, "brelvon.alarms", QtInfoMsg)

AlarmMonitor::AlarmMonitor(ReadingsStream &stream, const WatchedPlant &plant, const AlarmSettings &settings,
                           const Durations &durations, const QTimeZone &zone, QObject *parent)
    : QObject(parent), m_stream(stream), m_engine(plant, settings, durations, stream.clock().nowMs(), zone)
{
    m_wallMinusMono = m_engine.facts().startMs() - stream.clock().monotonicMs();
    for (int link = 1; link <= WatchedPlant::LinkCount; ++link)
        m_health[size_t(link)].emplace(link, plant.names[size_t(link)], m_engine.facts().startMs(), m_engine.days());
    m_maxSleepMs = std::max(1, durations.watchMaxSleep);
    // One wakeup per due moment, on time: a coarse timer may be off by 5 %
    // of a long sleep.
    m_tick.setSingleShot(true);
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, &AlarmMonitor::onTick);
}

AlarmMonitor::~AlarmMonitor()
{
    disconnect(m_subscription);
}

void AlarmMonitor::start()
{
    if (!m_subscription)
        m_subscription = connect(&m_stream, &ReadingsStream::reading, this, &AlarmMonitor::take);
    // The first look applies the rules as the plant stands at the start (a
    // link down from the start counts from then).
    m_tick.start(0);
}

void AlarmMonitor::followWallClock()
{
    const Clock &clock = m_stream.clock();
    const qint64 ahead = clock.nowMs() - clock.monotonicMs();
    const qint64 step = ahead - m_wallMinusMono;
    if (std::abs(step) <= WallStepMs)
        return;
    m_wallMinusMono = ahead;
    m_engine.shiftTimes(step);
    for (std::optional<LinkHealth> &health : m_health)
        if (health)
            health->shiftTimes(step);
    if (m_evaluatedMs >= 0)
        m_evaluatedMs += step;
}

void AlarmMonitor::take(const Reading &reading)
{
    followWallClock();
    // The reading's moment on the rules' time: when it came, by the
    // monotonic clock, whatever the wall clock said then.
    Reading r = reading;
    r.timeMs = reading.monoMs + m_wallMinusMono;
    if (r.slot >= 1 && r.slot <= WatchedPlant::LinkCount)
        m_health[size_t(r.slot)]->feed(r);
    emitEvents(m_engine.feed(r));
    m_evaluatedMs = std::max(m_evaluatedMs, r.timeMs);
    // The stream hands readings over in bursts; one update and one new
    // deadline per burst is enough.
    if (!m_updatePosted) {
        m_updatePosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_updatePosted = false;
                arm();
                emit updated();
            },
            Qt::QueuedConnection);
    }
}

void AlarmMonitor::onTick()
{
    followWallClock();
    const qint64 now = nowMs();
    emitEvents(m_engine.tick(now));
    m_evaluatedMs = now;
    arm();
    emit updated();
}

void AlarmMonitor::arm()
{
    if (m_evaluatedMs < 0) { // the first look is still to come
        m_tick.start(0);
        return;
    }
    const qint64 now = nowMs();
    qint64 wake = now + m_maxSleepMs;
    const std::optional<qint64> due[] = {m_engine.nextDeadlineMs(m_evaluatedMs), nextStaleTextChangeMs(staleReadouts())};
    for (const std::optional<qint64> &at : due)
        if (at)
            wake = std::min(wake, *at);
    // A burst of readings that leaves the next look where it was leaves the
    // timer alone.
    if (m_tick.isActive() && wake == m_nextLookMs)
        return;
    m_nextLookMs = wake;
    m_tick.start(int(std::clamp<qint64>(wake - now, 0, m_maxSleepMs)));
}

std::optional<qint64> AlarmMonitor::nextStaleTextChangeMs(const StaleReadouts &stale) const
{
    // A stale tooltip tells the answer's age; when it goes stale, its day
    // and the marker are the engine's deadlines already.
    std::optional<qint64> next;
    if (!stale.any)
        return next;
    for (int slot = 1; slot <= WatchedPlant::InverterCount; ++slot)
        for (const std::optional<qint64> &since : stale.since[size_t(slot)])
            if (since) {
                const qint64 at = *since + spanTextChangesAfter(stale.nowMs - *since);
                if (!next || at < *next)
                    next = at;
            }
    return next;
}

void AlarmMonitor::emitEvents(const QList<AlarmEvent> &events)
{
    for (const AlarmEvent &e : events) {
        qCInfo(lcAlarms).noquote() << alarmLogLine(e, days());
        m_recent << e;
        if (m_recent.size() > RecentKeep)
            m_recent.removeFirst();
        emit alarmEvent(e);
    }
}

QList<AlarmEvent> AlarmMonitor::resumeAlarms(const QList<AlarmEvent> &open)
{
    const QList<AlarmEvent> taken = m_engine.resume(open);
    for (const AlarmEvent &e : taken)
        qCInfo(lcAlarms).noquote() << alarmLogLine(e, days()).replace(QStringLiteral(" alarm raised: "),
                                                                        QStringLiteral(" alarm still raised: "));
    m_resumePending = false;
    emit alarmsResumed(taken);
    if (!taken.isEmpty()) {
        if (m_subscription)
            arm(); // an alarm taken may be cleared by time alone
        emit updated();
    }
    return taken;
}

LinkHealthSnapshot AlarmMonitor::linkHealth(int link) const
{
    if (link < 1 || link > WatchedPlant::LinkCount)
        return {};
    return m_health[size_t(link)]->snapshot(nowMs());
}

QString AlarmMonitor::linkHealthText(int link) const
{
    const WatchedPlant &plant = m_engine.facts().plant();
    if (link >= 1 && link <= WatchedPlant::LinkCount && !plant.watched(link))
        return QStringLiteral("%1: switched off (Null)").arg(plant.names[size_t(link)]);
    return ::linkHealthText(linkHealth(link), nowMs(), days());
}

std::optional<qint64> AlarmMonitor::staleSince(int slot, ReadoutGroup group) const
{
    if (!WatchedPlant::isInverter(slot))
        return std::nullopt;
    return staleReadouts().since[size_t(slot)][size_t(group)];
}

QString AlarmMonitor::staleTooltipText(int slot, ReadoutGroup group) const
{
    return WatchedPlant::isInverter(slot) ? staleTooltipText(staleReadouts(), slot, group) : QString();
}

QString AlarmMonitor::captionMarkerText(int slot) const
{
    return WatchedPlant::isInverter(slot) ? captionMarkerText(staleReadouts(), slot) : QString();
}

AlarmMonitor::StaleReadouts AlarmMonitor::staleReadouts() const
{
    StaleReadouts stale;
    stale.nowMs = nowMs();
    const PlantFacts &facts = m_engine.facts();
    for (int slot = 1; slot <= WatchedPlant::InverterCount; ++slot)
        for (int g = 0; g < ReadoutGroupCount; ++g)
            if (facts.isStale(slot, ReadoutGroup(g), stale.nowMs)) {
                stale.since[size_t(slot)][size_t(g)] = facts.link(slot).lastAnswerMs[size_t(g)];
                stale.any = true;
            }
    return stale;
}

QString AlarmMonitor::staleTooltipText(const StaleReadouts &stale, int slot, ReadoutGroup group) const
{
    const std::optional<qint64> &since = stale.since[size_t(slot)][size_t(group)];
    return since ? staleTooltip(*since, stale.nowMs, days()) : QString();
}

QString AlarmMonitor::captionMarkerText(const StaleReadouts &stale, int slot) const
{
    std::optional<qint64> oldest;
    for (const std::optional<qint64> &since : stale.since[size_t(slot)])
        if (since && (!oldest || *since < *oldest))
            oldest = since;
    return oldest ? staleCaptionMarker(*oldest, stale.nowMs, days()) : QString();
}
