#include "readings/alarmevent.h"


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

QDebug operator<<(QDebug debug, const AlarmEvent &e)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "AlarmEvent(" << (e.raised ? "raised " : "cleared ") << alarmKindName(e.kind) << " slot "
                    << e.slot << " at " << e.timeMs << ' ' << e.text << ')';
    return debug;
}
