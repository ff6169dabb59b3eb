#pragma once

#include "cli/options.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace settings {

// Which param.ini the Settings window edits, and how the monitor is then
// started again so that it reads that file.
//
// The file in use (the one the monitor read at this start) is edited when
// this user may replace it. Otherwise the window writes the user's own
// <user config>/brelvon/param.ini, made from the file in use when there was
// one (so nothing set there is lost) or from the example shipped with the
// monitor. The monitor looks there before /etc/brelvon, so a restart finds
// it; where it would look elsewhere first (--config, or an unwritable
// param.ini beside the executable), the restart names it with --config.
struct SettingsTarget {
    QString path;          // the file the window reads and writes
    QString inUse;         // the file the monitor read at this start
    bool inUseFound = false; // false: there was none, the monitor runs on defaults
    bool exists = false;   // path exists now; false: it is made on the first save
    QString seedFrom;      // !exists: the file whose text it starts with; empty: the example
    QString whyElsewhere;  // path != inUse: why (one sentence), else empty
    QStringList restartArguments; // the arguments (without the program) to start the monitor with again
};

// arguments: the monitor's own, the program first (as argv).
SettingsTarget chooseSettingsTarget(const MonitorOptions &options, const QStringList &arguments,
                                    const ConfigPlaces &places);

// text with the user's home folder written "~/", as people write paths.
QString homeShort(QString text);

// The example param.ini shipped with the monitor (every link switched off).
QByteArray exampleConfig();

} // namespace settings
