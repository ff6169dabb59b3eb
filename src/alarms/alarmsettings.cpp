#include "alarms/alarmsettings.h"

#include "config/inifile.h"

namespace {
// IniFile gives the default for anything that is no number; a number out of
// range is treated the same way, so one bad key never disables a rule.
int ranged(const IniFile &ini, const char *key, int defaultValue, int min, int max)
{
    const int v = ini.readInteger(QStringLiteral("Alarms"), QLatin1String(key), defaultValue);
    return v >= min && v <= max ? v : defaultValue;
}
} // namespace

AlarmSettings AlarmSettings::read(const IniFile &ini)
{
    constexpr qint64 Minute = 60'000;
    const AlarmSettings d;
    AlarmSettings s;
    s.offlineMs = Minute * ranged(ini, "OfflineMinutes", int(d.offlineMs / Minute), 1, 1440);
    s.underperformPercent = ranged(ini, "UnderperformPercent", d.underperformPercent, 1, 99);
    s.underperformMs = Minute * ranged(ini, "UnderperformMinutes", int(d.underperformMs / Minute), 1, 1440);
    s.stateMs = Minute * ranged(ini, "StateMinutes", int(d.stateMs / Minute), 1, 1440);
    s.silentCycles = ranged(ini, "SilentCycles", d.silentCycles, 1, 100);
    s.shareDays = ranged(ini, "ShareDays", d.shareDays, 1, 366);
    s.feedInWatts = ranged(ini, "FeedInWatts", d.feedInWatts, 0, 100000);
    return s;
}
