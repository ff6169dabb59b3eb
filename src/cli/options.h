#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

// The monitor's command line. Parsing needs no application object and no
// display, so that an export runs over ssh and from cron.
//
//   brelvon [--auto-read] [--headless] [--config FILE] [--history DB]
//   brelvon --export-csv FILE|- [--from DAY] [--to DAY] [--config FILE] [--history DB]
//   brelvon --export-daily-csv FILE|- [--from DAY] [--to DAY] [--config FILE] [--history DB]
//   brelvon --check-config [FILE] [--config FILE]
//   brelvon --help | --version
//
// DAY is YYYY-MM-DD, "today" or "yesterday"; both default to today and --to
// may not come before --from.

struct MonitorOptions {
    enum class Action { RunMonitor, ShowHelp, ShowVersion, ExportCsv, ExportDailyCsv, CheckConfig };

    Action action = Action::RunMonitor;
    bool autoRead = false;  // --auto-read: tick Auto-Read at start (implied by --headless)
    bool headless = false;  // --headless: no window, no display
    QString configFile;     // --config: the param.ini to read; empty = the default
    QString historyPath;    // --history: the history file; empty = [History] Path
    QString exportFile;     // the export's file, "-" for standard output
    QString checkFile;      // --check-config FILE; empty: the param.ini the monitor would read
    QDate from;             // the export's days, both included
    QDate to;

    bool isExport() const { return action == Action::ExportCsv || action == Action::ExportDailyCsv; }
};

// Exit statuses of the command line.
constexpr int ExitOk = 0;
constexpr int ExitFailure = 1; // the work could not be done (no database, file not writable)
constexpr int ExitUsage = 2;   // the command line is wrong

struct OptionsResult {
    std::optional<MonitorOptions> options; // nullopt: usage error, see error
    QString error;                         // one line, without the program name
};

// Parses the arguments (the program name first, as in argv). today is the
// local date that "today" and "yesterday" and the defaults refer to.
OptionsResult parseMonitorOptions(const QStringList &arguments, const QDate &today);

// "2025-06-01", "today", "yesterday" (also in capitals); nullopt otherwise.
std::optional<QDate> parseDayArgument(const QString &text, const QDate &today);

// Where a param.ini is looked for when --config names none, in this order:
// beside the executable (never the working directory), the user's
// configuration folder, the system's. An empty folder is skipped.
// Set by brelvon for the service's program it starts (brelvon-service): the
// folder of brelvon itself, where param.ini is looked for first.
constexpr const char *ProgramDirVariable = "BRELVON_PROGRAM_DIR";

struct ConfigPlaces {
    QString executableDir;
    QString userConfigDir;   // $XDG_CONFIG_HOME, default ~/.config
    QString systemConfigDir; // /etc
    // The places of this process (needs the application object).
    static ConfigPlaces system();
};

struct ConfigChoice {
    QString path;  // the file to read; never empty
    bool found = false; // false: no file anywhere, path is the executable's and reads as defaults
    QString error; // set when --config names a file that cannot be read
};

// The param.ini the monitor reads: --config's file when given (error set if
// it cannot be read); otherwise <dir>/param.ini beside the executable, then
// <user>/brelvon/param.ini, then <system>/brelvon/param.ini, the first that
// is a readable file. With none, the one beside the executable.
ConfigChoice chooseConfig(const MonitorOptions &options, const ConfigPlaces &places);

// chooseConfig() for this process's places: the one place that decides it.
QString resolveConfigPath(const MonitorOptions &options);

QString monitorHelpText();
// "brelvon 1.0 (commit 0123abcd4567)", then the licence in three lines:
// "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>", ...
// The first line stays as it is: scripts read the version from it.
QString monitorVersionText();
