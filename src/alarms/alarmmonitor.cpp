#include "alarms/alarmmonitor.h"

#include "alarms/alarmtexts.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAlarms, "brelvon.alarms", QtInfoMsg)

AlarmMonitor::AlarmMonitor(ReadingsStream &stream, const WatchedPlant &plant, const AlarmSettings &settings,
                           const Durations &durations, const QTimeZone &zone, QObject *parent)
    : QObject(parent), m_stream(stream), m_engine(plant, settings, durations, stream.clock().nowMs(), zone)
{
    for (int link = 1; link <= WatchedPlant::LinkCount; ++link)
        m_health[size_t(link)].emplace(link, plant.names[size_t(link)], m_engine.facts().startMs(), m_engine.days());
    m_tick.setInterval(durations.watchTick);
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
    m_tick.start();
}

void AlarmMonitor::take(const Reading &reading)
{
    if (reading.slot >= 1 && reading.slot <= WatchedPlant::LinkCount)
        m_health[size_t(reading.slot)]->feed(reading);
    emitEvents(m_engine.feed(reading));
    // The stream hands readings over in bursts; one update per burst is enough.
    if (!m_updatePosted) {
        m_updatePosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_updatePosted = false;
                emit updated();
            },
            Qt::QueuedConnection);
    }
}

void AlarmMonitor::onTick()
{
    emitEvents(m_engine.tick(nowMs()));
    emit updated();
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
    if (!taken.isEmpty())
        emit updated();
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
    if (!WatchedPlant::isInverter(slot) || !m_engine.facts().isStale(slot, group, nowMs()))
        return std::nullopt;
    return m_engine.facts().link(slot).lastAnswerMs[size_t(group)];
}

QString AlarmMonitor::staleTooltipText(int slot, ReadoutGroup group) const
{
    const std::optional<qint64> since = staleSince(slot, group);
    return since ? staleTooltip(*since, nowMs(), days()) : QString();
}

QString AlarmMonitor::captionMarkerText(int slot) const
{
    std::optional<qint64> oldest;
    for (int g = 0; g < ReadoutGroupCount; ++g) {
        const std::optional<qint64> since = staleSince(slot, ReadoutGroup(g));
        if (since && (!oldest || *since < *oldest))
            oldest = since;
    }
    return oldest ? staleCaptionMarker(*oldest, nowMs(), days()) : QString();
}
