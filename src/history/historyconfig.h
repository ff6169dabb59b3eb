#pragma once

#include <QString>

class IniFile;

// Section [History] of param.ini: where the history is kept and for how long.
//
//   [History]
//   Enabled=1          0 records nothing (default 1)
//   Path=/data/pv.sqlite   the history file (default: defaultPath())
//   KeepRawDays=35     days the raw answers are kept, 1..36500 (default 35);
//                      daily yields, 5-minute aggregates, link events and
//                      names are kept for ever
//
// Values that are not numbers, or out of range, give the default.
struct HistoryConfig {
    static constexpr int DefaultKeepRawDays = 35;
    static constexpr int MaxKeepRawDays = 36500;

    bool enabled = true;
    QString path;
    int keepRawDays = DefaultKeepRawDays;

    static HistoryConfig read(const IniFile &ini);

    // $XDG_DATA_HOME/brelvon/history.sqlite, by default
    // ~/.local/share/brelvon/history.sqlite.
    static QString defaultPath();
};
