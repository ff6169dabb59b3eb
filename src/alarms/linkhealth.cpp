#include "alarms/linkhealth.h"

#include "alarms/alarmtexts.h"

#include <algorithm>

namespace {
int pendingIndex(Command command)
{
    switch (command) {
    case Command::Status:
        return 0;
    case Command::PowerParameters:
        return 1;
    case Command::DailyEnergy:
        return 2;
    case Command::TotalEnergy:
        return 3;
    }
    return 0;
}

int pendingIndex(ReadingKind answer)
{
    return int(answer); // Status, PowerParameters, DailyEnergy, TotalEnergy in the same order
}
static_assert(int(ReadingKind::Status) == 0 && int(ReadingKind::TotalEnergy) == 3);
} // namespace

LinkHealth::LinkHealth(int link, const QString &name, qint64 startMs, const LocalDays &days) : m_days(&days)
{
    m_s.link = link;
    m_s.name = name;
    m_s.changedMs = startMs;
    m_day = days.dayOf(startMs);
    m_startMs = startMs;
    m_todayStartMs = startMs;
}

void LinkHealth::shiftTimes(qint64 deltaMs)
{
    if (m_todayStartMs == m_startMs)
        m_todayStartMs += deltaMs;
    m_startMs += deltaMs;
    m_s.changedMs += deltaMs;
    if (m_s.lastAnswerMs >= 0)
        m_s.lastAnswerMs += deltaMs;
    for (qint64 &sent : m_pendingMs)
        if (sent >= 0)
            sent += deltaMs;
}

void LinkHealth::rollTo(qint64 nowMs)
{
    const QDate day = m_days->dayOf(nowMs);
    if (day <= m_day)
        return;
    m_day = day;
    m_todayStartMs = m_days->dayStartOf(nowMs);
    m_s.answersToday = 0;
    m_s.failuresToday = 0;
    m_upMsToday = 0;
}

void LinkHealth::feed(const Reading &r)
{
    if (r.slot != m_s.link)
        return;
    rollTo(r.timeMs);
    const bool panel = r.isPanel();
    switch (r.kind) {
    case ReadingKind::Connected:
        if (!m_s.up) {
            m_s.up = true;
            m_s.changedMs = r.timeMs;
        }
        return;
    case ReadingKind::Disconnected:
    case ReadingKind::LinkError:
        if (m_s.up) {
            m_upMsToday += std::max<qint64>(0, r.timeMs - std::max(m_s.changedMs, m_todayStartMs));
            m_s.up = false;
            m_s.changedMs = r.timeMs;
        }
        m_pendingMs.fill(-1);
        if (r.kind == ReadingKind::LinkError) {
            ++m_s.failures;
            ++m_s.failuresToday;
            m_s.lastErrorCode = r.errorCode;
            m_s.lastErrorText = r.errorText;
        }
        return;
    case ReadingKind::RequestSent:
        if (r.ok)
            m_pendingMs[size_t(pendingIndex(r.command))] = r.timeMs;
        return;
    case ReadingKind::PanelSent:
        if (panel && r.ok) {
            ++m_s.answers;
            ++m_s.answersToday;
            m_s.lastAnswerMs = r.timeMs;
        }
        return;
    case ReadingKind::AutoRead:
        return;
    default:
        break;
    }
    ++m_s.answers;
    ++m_s.answersToday;
    m_s.lastAnswerMs = r.timeMs;
    qint64 &sent = m_pendingMs[size_t(pendingIndex(r.kind))];
    if (sent >= 0) {
        const qint64 ms = std::clamp<qint64>(r.timeMs - sent, 0, std::numeric_limits<qint32>::max());
        m_latency[size_t(m_latencyNext % LatencyKeep)] = qint32(ms);
        ++m_latencyNext;
        if (m_latencyNext >= 2 * LatencyKeep) // keeps the index small; the ring position is unchanged
            m_latencyNext -= LatencyKeep;
        sent = -1;
    }
}

LinkHealthSnapshot LinkHealth::snapshot(qint64 nowMs) const
{
    LinkHealth at = *this;
    at.rollTo(nowMs);
    LinkHealthSnapshot s = at.m_s;
    const qint64 todayMs = nowMs - at.m_todayStartMs;
    qint64 upMs = at.m_upMsToday;
    if (s.up)
        upMs += std::max<qint64>(0, nowMs - std::max(s.changedMs, at.m_todayStartMs));
    s.connectedToday = todayMs > 0 ? std::clamp(double(upMs) / double(todayMs), 0.0, 1.0) : (s.up ? 1.0 : 0.0);

    const int n = std::min(m_latencyNext, LatencyKeep);
    s.latencySamples = n;
    if (n > 0) {
        std::array<qint32, LatencyKeep> sorted = m_latency;
        std::sort(sorted.begin(), sorted.begin() + n);
        // Nearest rank: the smallest sample with at least p % of them at or below it.
        const auto rank = [&](int percent) { return sorted[size_t((n * percent + 99) / 100 - 1)]; };
        s.latencyMedianMs = rank(50);
        s.latencyP95Ms = rank(95);
    }
    return s;
}

QString linkHealthText(const LinkHealthSnapshot &h, qint64 nowMs, const LocalDays &days)
{
    const bool panel = h.link == Reading::PanelSlot;
    QStringList lines;
    lines << QStringLiteral("%1: %2 since %3")
                 .arg(h.name, h.up ? QStringLiteral("connected") : QStringLiteral("not connected"),
                      clockTime(h.changedMs, nowMs, days, true));
    const QString what = panel ? QStringLiteral("message") : QStringLiteral("answer");
    if (h.lastAnswerMs >= 0)
        lines << QStringLiteral("Last %1 %2 (%3 ago)")
                     .arg(what, clockTime(h.lastAnswerMs, nowMs, days, true), spanText(nowMs - h.lastAnswerMs));
    else
        lines << QStringLiteral("No %1 yet").arg(what);
    lines << QStringLiteral("%1: %2 since start, %3 today")
                 .arg(panel ? QStringLiteral("Messages") : QStringLiteral("Answers"))
                 .arg(h.answers)
                 .arg(h.answersToday);
    QString failed = QStringLiteral("Failed attempts: %1 since start, %2 today").arg(h.failures).arg(h.failuresToday);
    if (h.failures > 0)
        failed += QStringLiteral(" (last: %1 %2)").arg(h.lastErrorCode).arg(h.lastErrorText.left(80));
    lines << failed;
    if (!panel) {
        if (h.latencyMedianMs)
            lines << QStringLiteral("Answer time: median %1 ms, 95 % %2 ms (last %3)")
                         .arg(*h.latencyMedianMs)
                         .arg(*h.latencyP95Ms)
                         .arg(h.latencySamples);
        else
            lines << QStringLiteral("Answer time: none measured yet");
    }
    lines << QStringLiteral("Connected today: %1 %").arg(qRound(h.connectedToday * 100));
    return lines.join(u'\n');
}
