#include "alarms/alarmevent.h"

#include "alarms/localdays.h"

#include <QDateTime>
#include <QDebug>

const char *alarmKindName(AlarmKind kind)
{
    switch (kind) {
    case AlarmKind::Unreachable:
        return "unreachable";
    case AlarmKind::Silent:
        return "silent";
    case AlarmKind::UnexpectedState:
        return "unexpected_state";
    case AlarmKind::Underperforming:
        return "underperforming";
    case AlarmKind::DayShort:
        return "day_short";
    }
    return "unknown";
}

std::optional<AlarmKind> alarmKindFromName(QStringView name)
{
    for (int k = 0; k < AlarmKindCount; ++k)
        if (name == QLatin1String(alarmKindName(AlarmKind(k))))
            return AlarmKind(k);
    return std::nullopt;
}

QString alarmKindWords(AlarmKind kind)
{
    return QString::fromLatin1(alarmKindName(kind)).replace(u'_', u' ');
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

QDebug operator<<(QDebug debug, const AlarmEvent &e)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "AlarmEvent(" << (e.raised ? "raised " : "cleared ") << alarmKindName(e.kind) << " slot "
                    << e.slot << " at " << e.timeMs << ' ' << e.text << ')';
    return debug;
}
