#include "alarms/alarmengine.h"

#include "alarms/alarmtexts.h"
#include "protocol/replies.h"

#include <algorithm>

namespace {
constexpr int N = WatchedPlant::InverterCount;

// The median of the first n values (n >= 1); sorts them.
double medianOf(double *v, int n)
{
    std::sort(v, v + n);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString stateWords(quint8 code)
{
    const std::optional<QString> text = statusText(code);
    return text ? QStringLiteral("\"%1\" (%2)").arg(*text).arg(code) : QStringLiteral("state %1").arg(code);
}

int percentOf(double value, double of)
{
    return of > 0 ? qRound(100.0 * value / of) : 0;
}
} // namespace

std::optional<qint64> AlarmEngine::DayInputs::yieldWh() const
{
    if (dailyMax)
        return dailyMax;
    if (totalMin && totalMax)
        return *totalMax - *totalMin;
    return std::nullopt;
}

AlarmEngine::AlarmEngine(const WatchedPlant &plant, const AlarmSettings &settings, const Durations &durations,
                         qint64 startMs, const QTimeZone &zone)
    : m_settings(settings), m_periodMs(durations.autoReadPeriod(plant.polled)), m_days(zone),
      m_facts(plant, startMs, durations.autoReadPeriod(plant.polled), durations.staleAfter)
{
    qRegisterMetaType<AlarmEvent>();
    m_day = m_days.dayOf(startMs);
    learnShares();
}

void AlarmEngine::shiftTimes(qint64 deltaMs)
{
    m_facts.shiftTimes(deltaMs);
    for (LinkRules &rules : m_rules) {
        for (std::optional<AlarmEvent> &a : rules.active)
            if (a)
                a->timeMs += deltaMs;
        rules.downWhileOthersFeed.shift(deltaMs);
        rules.offWhileOthersFeed.shift(deltaMs);
        if (rules.validSinceMs >= 0)
            rules.validSinceMs += deltaMs;
        for (PowerSample &sample : rules.window)
            sample.atMs += deltaMs;
        if (rules.windowStartMs >= 0)
            rules.windowStartMs += deltaMs;
    }
}

void AlarmEngine::setYieldHistory(const QList<DayYield> &yields)
{
    m_history = yields;
    learnShares();
}

void AlarmEngine::learnShares()
{
    m_shares = usualShares(m_history + m_ended, m_day, m_settings.shareDays, m_facts.plant());
}

QList<AlarmEvent> AlarmEngine::resume(const QList<AlarmEvent> &open)
{
    QList<AlarmEvent> taken;
    for (AlarmEvent e : open) {
        const bool applies = WatchedPlant::isInverter(e.slot) || e.kind == AlarmKind::Unreachable;
        if (e.slot < 1 || e.slot > WatchedPlant::LinkCount || !m_facts.plant().watched(e.slot) || !applies
            || !e.raised || isActive(e.kind, e.slot))
            continue;
        e.timeMs = e.raisedMs;
        slotOf(e.kind, e.slot) = e;
        if (e.kind == AlarmKind::UnexpectedState) {
            // What the code was is not known any more: cleared like an
            // unknown code, by known ones.
            m_rules[size_t(e.slot)].unknownState = true;
            m_rules[size_t(e.slot)].validSinceMs = -1;
        }
        taken << e;
    }
    return taken;
}

QList<AlarmEvent> AlarmEngine::active() const
{
    QList<AlarmEvent> out;
    for (const LinkRules &rules : m_rules)
        for (const std::optional<AlarmEvent> &a : rules.active)
            if (a)
                out << *a;
    return out;
}

bool AlarmEngine::isActive(AlarmKind kind, int slot) const
{
    return slot >= 1 && slot <= WatchedPlant::LinkCount && m_rules[size_t(slot)].active[size_t(kind)].has_value();
}

QString AlarmEngine::time(qint64 at, qint64 now) const
{
    return clockTime(at, now, m_days, true);
}

void AlarmEngine::raise(AlarmKind kind, int link, qint64 now, const QString &what, QList<AlarmEvent> &out)
{
    std::optional<AlarmEvent> &a = slotOf(kind, link);
    if (a)
        return;
    const QString name = m_facts.plant().names[size_t(link)];
    a = AlarmEvent{kind, link, name, true, now, now, name + QStringLiteral(": ") + what};
    out << *a;
}

void AlarmEngine::clear(AlarmKind kind, int link, qint64 now, const QString &what, QList<AlarmEvent> &out)
{
    std::optional<AlarmEvent> &a = slotOf(kind, link);
    if (!a)
        return;
    out << AlarmEvent{kind, link, a->name, false, now, a->raisedMs, a->name + QStringLiteral(": ") + what};
    a.reset();
}

QList<AlarmEvent> AlarmEngine::feed(const Reading &r)
{
    QList<AlarmEvent> out;
    m_facts.feed(r);
    rollDay(r.timeMs, out);
    if (WatchedPlant::isInverter(r.slot) && m_facts.plant().watched(r.slot)) {
        DayInputs &today = m_rules[size_t(r.slot)].today;
        // Counters below zero are no energies.
        if (r.kind == ReadingKind::DailyEnergy && r.wattHours >= 0)
            today.dailyMax = std::max<qint64>(today.dailyMax.value_or(0), r.wattHours);
        if (r.kind == ReadingKind::TotalEnergy && r.wattHours >= 0) {
            today.totalMin = std::min<qint64>(today.totalMin.value_or(r.wattHours), r.wattHours);
            today.totalMax = std::max<qint64>(today.totalMax.value_or(r.wattHours), r.wattHours);
        }
        if (r.kind == ReadingKind::Status)
            onStatus(r, out);
    }
    evaluate(r.timeMs, out);
    if (r.kind == ReadingKind::PowerParameters && WatchedPlant::isInverter(r.slot) && m_facts.plant().watched(r.slot)
        && m_shares.learned())
        underperforming(r.slot, r.timeMs, out);
    return out;
}

QList<AlarmEvent> AlarmEngine::tick(qint64 nowMs)
{
    QList<AlarmEvent> out;
    rollDay(nowMs, out);
    evaluate(nowMs, out);
    return out;
}

std::optional<qint64> AlarmEngine::nextDeadlineMs(qint64 afterMs) const
{
    // Conditions start and end at readings, and by time alone only where an
    // answer stops being current: the expiries are deadlines of their own,
    // so every Held below started at the evaluation that first saw it hold.
    std::optional<qint64> next = m_days.nextDayStartOf(afterMs);
    const auto consider = [&](qint64 at) {
        at = std::max(at, afterMs + 1);
        if (!next || at < *next)
            next = at;
    };
    if (const std::optional<qint64> expiry = m_facts.nextExpiryMs(afterMs))
        consider(*expiry);
    for (int link = 1; link <= WatchedPlant::LinkCount; ++link) {
        if (!m_facts.plant().watched(link))
            continue;
        const LinkFacts &f = m_facts.link(link);
        const LinkRules &rules = m_rules[size_t(link)];
        const bool unreachable = isActive(AlarmKind::Unreachable, link);
        if (!unreachable && rules.downWhileOthersFeed.since >= 0)
            consider(rules.downWhileOthersFeed.since + m_settings.offlineMs);
        if (unreachable && f.up && f.lastAnswerAnyMs < f.changedMs)
            consider(f.changedMs + m_periodMs);
        if (!WatchedPlant::isInverter(link))
            continue;
        if (!isActive(AlarmKind::Silent, link) && f.up && f.unansweredSinceMs >= 0)
            consider(f.unansweredSinceMs + m_settings.silentCycles * m_periodMs);
        if (!rules.offState && rules.offWhileOthersFeed.since >= 0)
            consider(rules.offWhileOthersFeed.since + m_settings.stateMs);
    }
    return next;
}

void AlarmEngine::evaluate(qint64 now, QList<AlarmEvent> &out)
{
    const PlantFacts::Feeding feeding = m_facts.feeding(now, m_settings.feedInWatts);
    for (int link = 1; link <= WatchedPlant::LinkCount; ++link) {
        if (!m_facts.plant().watched(link))
            continue;
        unreachable(link, now, feeding, out);
        if (WatchedPlant::isInverter(link)) {
            silent(link, now, out);
            offOrIdling(link, now, out);
        }
    }
}

void AlarmEngine::unreachable(int link, qint64 now, const PlantFacts::Feeding &feeding, QList<AlarmEvent> &out)
{
    const LinkFacts &f = m_facts.link(link);
    LinkRules &rules = m_rules[size_t(link)];
    const bool panel = link == Reading::PanelSlot;
    // For an inverter: whether another one feeds in.
    const bool others = panel || feeding.count > int(feeding.slot[size_t(link)]);
    rules.downWhileOthersFeed.update(!f.up && others, now);
    if (rules.downWhileOthersFeed.length(now) >= m_settings.offlineMs && !isActive(AlarmKind::Unreachable, link)) {
        raise(AlarmKind::Unreachable, link, now,
              panel ? QStringLiteral("link down since %1").arg(time(f.changedMs, now))
                    : QStringLiteral("link down since %1 while other inverters feed in").arg(time(f.changedMs, now)),
              out);
    } else if (isActive(AlarmKind::Unreachable, link) && f.up
               && (now - f.changedMs >= m_periodMs || f.lastAnswerAnyMs >= f.changedMs)) {
        clear(AlarmKind::Unreachable, link, now, QStringLiteral("link up since %1").arg(time(f.changedMs, now)), out);
    }
}

void AlarmEngine::silent(int link, qint64 now, QList<AlarmEvent> &out)
{
    const LinkFacts &f = m_facts.link(link);
    std::optional<AlarmEvent> &a = slotOf(AlarmKind::Silent, link);
    if (a) {
        if (f.lastAnswerAnyMs >= a->timeMs)
            clear(AlarmKind::Silent, link, now, QStringLiteral("answering again"), out);
        return;
    }
    if (f.up && f.unansweredSinceMs >= 0 && now - f.unansweredSinceMs >= m_settings.silentCycles * m_periodMs)
        raise(AlarmKind::Silent, link, now,
              QStringLiteral("link up, asked since %1, no answer").arg(time(f.unansweredSinceMs, now)), out);
}

void AlarmEngine::onStatus(const Reading &r, QList<AlarmEvent> &out)
{
    LinkRules &rules = m_rules[size_t(r.slot)];
    const quint8 code = r.statusCode;
    if (code > 5) {
        rules.unknownState = true;
        rules.validSinceMs = -1;
        raise(AlarmKind::UnexpectedState, r.slot, r.timeMs, QStringLiteral("reports unknown state %1").arg(code), out);
        return;
    }
    if (rules.validSinceMs < 0)
        rules.validSinceMs = r.timeMs;
    if (rules.unknownState && r.timeMs - rules.validSinceMs >= 2 * m_periodMs)
        rules.unknownState = false;
    if (code >= 3) {
        rules.offState = false;
        rules.offWhileOthersFeed.update(false, r.timeMs);
    }
    if (!rules.unknownState && !rules.offState && isActive(AlarmKind::UnexpectedState, r.slot))
        clear(AlarmKind::UnexpectedState, r.slot, r.timeMs, QStringLiteral("reports %1 again").arg(stateWords(code)),
              out);
}

void AlarmEngine::offOrIdling(int link, qint64 now, QList<AlarmEvent> &out)
{
    const LinkFacts &f = m_facts.link(link);
    LinkRules &rules = m_rules[size_t(link)];
    const bool offNow = m_facts.isFresh(link, f.lastAnswerMs[size_t(ReadoutGroup::Status)], now) && f.status <= 1;
    rules.offWhileOthersFeed.update(offNow && m_facts.othersFeedIn(link, now, m_settings.feedInWatts), now);
    const qint64 held = rules.offWhileOthersFeed.length(now);
    if (held >= m_settings.stateMs && !rules.offState) {
        rules.offState = true;
        raise(AlarmKind::UnexpectedState, link, now,
              QStringLiteral("reports %1 for %2 while other inverters feed in").arg(stateWords(f.status), spanText(held)),
              out);
    }
}

void AlarmEngine::underperforming(int i, qint64 now, QList<AlarmEvent> &out)
{
    LinkRules &rules = m_rules[size_t(i)];
    const auto restart = [&] {
        rules.window.clear();
        rules.windowStartMs = -1;
    };
    // Power per unit of usual share of every inverter that can be compared now.
    std::array<double, N + 1> perShare{};
    std::array<bool, N + 1> compared{};
    for (int s = 1; s <= N; ++s) {
        const std::optional<double> share = m_shares.share[size_t(s)];
        const LinkFacts &f = m_facts.link(s);
        compared[size_t(s)] = m_facts.plant().watched(s) && share && *share > 0
                              && m_facts.isFresh(s, f.lastAnswerMs[size_t(ReadoutGroup::Power)], now);
        if (compared[size_t(s)])
            perShare[size_t(s)] = f.acWatts / *share;
    }
    std::array<double, N> others{};
    int n = 0;
    bool feeding = false;
    for (int j = 1; j <= N; ++j) {
        if (j == i || !compared[size_t(j)])
            continue;
        others[size_t(n++)] = perShare[size_t(j)];
        feeding = feeding || m_facts.feedsIn(j, now, m_settings.feedInWatts);
    }
    const double expected = compared[size_t(i)] && n > 0 ? *m_shares.share[size_t(i)] * medianOf(others.data(), n) : 0;
    // Dawn and dusk light the roofs of different orientations very
    // differently; only a good part of a usual day's power tells.
    const double floor = std::max(double(m_settings.feedInWatts), m_shares.dayWh[size_t(i)] / ComparableDayHours);
    if (!feeding || !(expected > floor)) {
        restart();
        return;
    }

    // Raised after one window, cleared only after two: quick to tell, slow to
    // take it back.
    const bool active = isActive(AlarmKind::Underperforming, i);
    const qint64 span = active ? 2 * m_settings.underperformMs : m_settings.underperformMs;
    if (rules.windowStartMs < 0)
        rules.windowStartMs = now;
    rules.window.append({now, m_facts.link(i).acWatts, expected});
    while (rules.window.size() > MaxWindowSamples || rules.window.first().atMs < now - span)
        rules.window.removeFirst();
    if (now - rules.windowStartMs < span)
        return;
    double watts = 0, expectedWatts = 0;
    for (const PowerSample &sample : std::as_const(rules.window)) {
        watts += sample.watts;
        expectedWatts += sample.expectedWatts;
    }
    const int n2 = int(rules.window.size());
    const QString figures = QStringLiteral("%1 % of the power its neighbours suggest over %2 (%3 W of %4 W on average)")
                                .arg(percentOf(watts, expectedWatts))
                                .arg(spanText(span))
                                .arg(qRound(watts / n2))
                                .arg(qRound(expectedWatts / n2));
    if (!active) {
        if (watts * 100.0 < expectedWatts * m_settings.underperformPercent) {
            raise(AlarmKind::Underperforming, i, now, figures, out);
            restart();
        }
    } else if (watts * 100.0 >= expectedWatts * (m_settings.underperformPercent + UnderperformClearMargin)) {
        clear(AlarmKind::Underperforming, i, now, QStringLiteral("back to ") + figures, out);
        restart();
    }
}

void AlarmEngine::rollDay(qint64 now, QList<AlarmEvent> &out)
{
    const QDate day = m_days.dayOf(now);
    if (day <= m_day)
        return;
    judgeDay(m_day, now, out);
    for (int s = 1; s <= N; ++s) {
        if (const std::optional<qint64> wh = m_rules[size_t(s)].today.yieldWh())
            m_ended << DayYield{m_day, s, *wh};
        m_rules[size_t(s)].today = {};
    }
    const QDate oldest = day.addDays(-m_settings.shareDays);
    m_ended.removeIf([&](const DayYield &y) { return y.day < oldest; });
    m_day = day;
    learnShares();
}

void AlarmEngine::judgeDay(const QDate &day, qint64 now, QList<AlarmEvent> &out)
{
    if (!m_shares.learned())
        return;
    std::array<std::optional<double>, N + 1> perShare;
    for (int s = 1; s <= N; ++s) {
        const std::optional<double> share = m_shares.share[size_t(s)];
        const std::optional<qint64> wh = m_rules[size_t(s)].today.yieldWh();
        if (m_facts.plant().watched(s) && share && *share > 0 && wh)
            perShare[size_t(s)] = double(*wh) / *share;
    }
    const QString date = day.toString(Qt::ISODate);
    for (int i = 1; i <= N; ++i) {
        if (!perShare[size_t(i)])
            continue;
        std::array<double, N> others{};
        int n = 0;
        for (int j = 1; j <= N; ++j)
            if (j != i && perShare[size_t(j)])
                others[size_t(n++)] = *perShare[size_t(j)];
        if (n == 0)
            continue;
        const double expected = *m_shares.share[size_t(i)] * medianOf(others.data(), n);
        // Less than an hour of feeding in: a day that tells nothing (snow, a dead grid).
        if (!(expected > m_settings.feedInWatts))
            continue;
        const double wh = double(*m_rules[size_t(i)].today.yieldWh());
        if (wh * 100.0 < expected * m_settings.underperformPercent)
            raise(AlarmKind::DayShort, i, now,
                  QStringLiteral("made %1 kWh on %2, %3 % of what its neighbours suggest (%4 kWh)")
                      .arg(wh / 1000.0, 0, 'f', 1)
                      .arg(date)
                      .arg(percentOf(wh, expected))
                      .arg(expected / 1000.0, 0, 'f', 1),
                  out);
        else
            clear(AlarmKind::DayShort, i, now,
                  QStringLiteral("made %1 % of what its neighbours suggest on %2").arg(percentOf(wh, expected)).arg(date),
                  out);
    }
}
