#pragma once

#include <QtGlobal>

class IniFile;

// The thresholds of the alarm rules, from the [Alarms] section of param.ini.
// Durations are kept in milliseconds so that tests can shorten them; the
// file gives minutes.
//
//   [Alarms]
//   OfflineMinutes=15       unreachable: a link down this long
//   UnderperformPercent=70  underperforming and day short: below this share
//                           of what the neighbours suggest
//   UnderperformMinutes=30  underperforming: that long, and as long again
//                           above it before the alarm is cleared
//   StateMinutes=30         unexpected state: Off or Idling this long while
//                           others feed in
//   SilentCycles=3          silent: no answer for this many polling periods
//   ShareDays=14            days of daily yields the usual shares are learned from
//   FeedInWatts=50          AC power above which an inverter counts as feeding in
struct AlarmSettings {
    qint64 offlineMs = 15 * 60'000;
    int underperformPercent = 70;
    qint64 underperformMs = 30 * 60'000;
    qint64 stateMs = 30 * 60'000;
    int silentCycles = 3;
    int shareDays = 14;
    int feedInWatts = 50;

    // Every key read with IniFile::readInteger; a key that is missing, not a
    // number or out of its range (minutes 1..1440, percent 1..99, cycles
    // 1..100, days 1..366, watts 0..100000) keeps its default.
    static AlarmSettings read(const IniFile &ini);

    friend bool operator==(const AlarmSettings &, const AlarmSettings &) = default;
};
