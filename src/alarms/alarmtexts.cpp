#include "alarms/alarmtexts.h"

#include <QDateTime>

QString clockTime(qint64 utcMs, qint64 nowMs, const LocalDays &days, bool withSeconds)
{
    const QDateTime at = days.local(utcMs);
    const QString time = at.time().toString(withSeconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    if (days.dayOf(utcMs) == days.dayOf(nowMs))
        return time;
    return at.date().toString(Qt::ISODate) + u' ' + time;
}

QString spanText(qint64 ms)
{
    const qint64 s = std::max<qint64>(0, ms) / 1000;
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    const qint64 min = s / 60;
    if (min < 60)
        return QStringLiteral("%1 min").arg(min);
    const qint64 h = min / 60;
    if (h < 24)
        return min % 60 ? QStringLiteral("%1 h %2 min").arg(h).arg(min % 60) : QStringLiteral("%1 h").arg(h);
    return h % 24 ? QStringLiteral("%1 d %2 h").arg(h / 24).arg(h % 24) : QStringLiteral("%1 d").arg(h / 24);
}

qint64 spanTextChangesAfter(qint64 ms)
{
    constexpr qint64 S = 1000, M = 60 * S, H = 60 * M;
    // Whole seconds below a minute, whole minutes below a day, whole hours beyond.
    const qint64 step = ms < M ? S : ms < 24 * H ? M : H;
    return ms < 0 ? S : (ms / step + 1) * step;
}

QString staleTooltip(qint64 lastAnswerMs, qint64 nowMs, const LocalDays &days)
{
    return QStringLiteral("last answer %1, %2 ago")
        .arg(clockTime(lastAnswerMs, nowMs, days, true), spanText(nowMs - lastAnswerMs));
}

QString staleCaptionMarker(qint64 lastAnswerMs, qint64 nowMs, const LocalDays &days)
{
    return QStringLiteral(" \u2014 no answer since %1").arg(clockTime(lastAnswerMs, nowMs, days, false));
}

QString alarmLogLine(const AlarmEvent &e, const LocalDays &days)
{
    // The text starts with the name already; the kind in words goes between.
    QString text = e.text;
    if (text.startsWith(e.name + QStringLiteral(": ")))
        text = text.mid(e.name.size() + 2);
    return QStringLiteral("%1 alarm %2: %3: %4: %5")
        .arg(days.local(e.timeMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             e.raised ? QStringLiteral("raised") : QStringLiteral("cleared"), e.name, alarmKindWords(e.kind), text);
}
