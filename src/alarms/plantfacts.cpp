#include "alarms/plantfacts.h"

#include "config/plantconfig.h"

WatchedPlant WatchedPlant::fromConfig(const PlantConfig &config)
{
    WatchedPlant p;
    for (int slot = 1; slot <= InverterCount; ++slot) {
        p.names[slot] = config.names[slot];
        p.switchedOff[slot] = config.hosts[slot] == QLatin1String("Null");
    }
    p.names[Reading::PanelSlot] = QStringLiteral("LED panel");
    p.switchedOff[Reading::PanelSlot] = config.panelHost == QLatin1String("Null");
    p.polled = config.lastPolledSlot();
    return p;
}

WatchedPlant WatchedPlant::numbered()
{
    WatchedPlant p;
    for (int slot = 1; slot <= InverterCount; ++slot)
        p.names[slot] = QStringLiteral("Inverter %1").arg(slot);
    p.names[Reading::PanelSlot] = QStringLiteral("LED panel");
    return p;
}

const char *readoutGroupWords(ReadoutGroup group)
{
    switch (group) {
    case ReadoutGroup::Status:
        return "status";
    case ReadoutGroup::Power:
        return "power values";
    case ReadoutGroup::DailyEnergy:
        return "daily energy";
    case ReadoutGroup::TotalEnergy:
        return "total energy";
    }
    return "readout";
}

ReadoutGroup readoutGroupOf(ReadingKind answerKind)
{
    switch (answerKind) {
    case ReadingKind::PowerParameters:
        return ReadoutGroup::Power;
    case ReadingKind::DailyEnergy:
        return ReadoutGroup::DailyEnergy;
    case ReadingKind::TotalEnergy:
        return ReadoutGroup::TotalEnergy;
    default:
        return ReadoutGroup::Status;
    }
}

double acWattsOf(const PowerParameters &power)
{
    return double(power[PowerParameters::AcPhase1].rawPower) + power[PowerParameters::AcPhase2].rawPower
           + power[PowerParameters::AcPhase3].rawPower;
}

PlantFacts::PlantFacts(const WatchedPlant &plant, qint64 startMs, qint64 periodMs, qint64 staleAfterMs)
    : m_plant(plant), m_startMs(startMs), m_periodMs(periodMs), m_staleAfterMs(staleAfterMs)
{
    for (LinkFacts &l : m_links)
        l.changedMs = startMs;
}

void PlantFacts::feed(const Reading &r)
{
    if (r.kind == ReadingKind::AutoRead) {
        m_autoRead = r.autoRead;
        return;
    }
    if (r.slot < 1 || r.slot > WatchedPlant::LinkCount)
        return;
    LinkFacts &l = m_links[size_t(r.slot)];
    switch (r.kind) {
    case ReadingKind::Connected:
        if (!l.up) {
            l.up = true;
            l.changedMs = r.timeMs;
        }
        l.unansweredSinceMs = -1;
        return;
    case ReadingKind::Disconnected:
    case ReadingKind::LinkError:
        // An error on a link that is already down (every failed attempt
        // reports one) does not move the moment it went down.
        if (l.up) {
            l.up = false;
            l.changedMs = r.timeMs;
        }
        l.unansweredSinceMs = -1;
        return;
    case ReadingKind::RequestSent:
        if (r.ok && l.unansweredSinceMs < 0)
            l.unansweredSinceMs = r.timeMs;
        return;
    case ReadingKind::PanelSent:
    case ReadingKind::AutoRead:
        return;
    default:
        break;
    }
    // An answer.
    l.lastAnswerMs[size_t(readoutGroupOf(r.kind))] = r.timeMs;
    l.lastAnswerAnyMs = r.timeMs;
    l.unansweredSinceMs = -1;
    if (r.kind == ReadingKind::Status)
        l.status = r.statusCode;
    else if (r.kind == ReadingKind::PowerParameters)
        l.acWatts = acWattsOf(r.power);
}

void PlantFacts::shiftTimes(qint64 deltaMs)
{
    const auto shift = [deltaMs](qint64 &at) {
        if (at >= 0)
            at += deltaMs;
    };
    m_startMs += deltaMs;
    for (LinkFacts &l : m_links) {
        l.changedMs += deltaMs;
        for (qint64 &at : l.lastAnswerMs)
            shift(at);
        shift(l.lastAnswerAnyMs);
        shift(l.unansweredSinceMs);
    }
}

qint64 PlantFacts::staleAfterMs(int inverter) const
{
    return m_autoRead && m_plant.isPolled(inverter) ? 2 * m_periodMs : m_staleAfterMs;
}

bool PlantFacts::isFresh(int inverter, qint64 atMs, qint64 nowMs) const
{
    return atMs >= 0 && nowMs - atMs <= staleAfterMs(inverter);
}

bool PlantFacts::isStale(int inverter, ReadoutGroup group, qint64 nowMs) const
{
    const qint64 at = link(inverter).lastAnswerMs[size_t(group)];
    return at >= 0 && !isFresh(inverter, at, nowMs);
}

std::optional<qint64> PlantFacts::nextExpiryMs(qint64 afterMs) const
{
    std::optional<qint64> next;
    for (int s = 1; s <= WatchedPlant::InverterCount; ++s) {
        if (!m_plant.watched(s))
            continue;
        for (const qint64 at : link(s).lastAnswerMs) {
            // isFresh() holds up to staleAfterMs() after the answer, inclusive.
            const qint64 expiry = at + staleAfterMs(s) + 1;
            if (at >= 0 && expiry > afterMs && (!next || expiry < *next))
                next = expiry;
        }
    }
    return next;
}

bool PlantFacts::feedsIn(int inverter, qint64 nowMs, int feedInWatts) const
{
    const LinkFacts &l = link(inverter);
    const qint64 statusAt = l.lastAnswerMs[size_t(ReadoutGroup::Status)];
    if (isFresh(inverter, statusAt, nowMs) && l.status >= 3 && l.status <= 5)
        return true;
    const qint64 powerAt = l.lastAnswerMs[size_t(ReadoutGroup::Power)];
    return isFresh(inverter, powerAt, nowMs) && l.acWatts > feedInWatts;
}

PlantFacts::Feeding PlantFacts::feeding(qint64 nowMs, int feedInWatts) const
{
    Feeding f;
    for (int s = 1; s <= WatchedPlant::InverterCount; ++s) {
        f.slot[size_t(s)] = m_plant.watched(s) && feedsIn(s, nowMs, feedInWatts);
        f.count += f.slot[size_t(s)];
    }
    return f;
}

bool PlantFacts::othersFeedIn(int except, qint64 nowMs, int feedInWatts) const
{
    int answering = 0, feeding = 0;
    for (int s = 1; s <= WatchedPlant::InverterCount; ++s) {
        if (s == except || !m_plant.watched(s))
            continue;
        const LinkFacts &l = link(s);
        if (isFresh(s, l.lastAnswerMs[size_t(ReadoutGroup::Status)], nowMs)
            || isFresh(s, l.lastAnswerMs[size_t(ReadoutGroup::Power)], nowMs))
            ++answering;
        if (feedsIn(s, nowMs, feedInWatts))
            ++feeding;
    }
    return feeding > 0 && 2 * feeding >= answering;
}
