#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

// The monitor's command line. Parsing needs no application object and no
// display, so that an export runs over ssh and from cron.
//
//   brelvon [--auto-read] [--config FILE] [--history DB]
//   brelvon --export-csv FILE|- [--from DAY] [--to DAY] [--config FILE] [--history DB]
//   brelvon --export-daily-csv FILE|- [--from DAY] [--to DAY] [--config FILE] [--history DB]
//   brelvon --help | --version
//
// DAY is YYYY-MM-DD, "today" or "yesterday"; both default to today and --to
// may not come before --from.

struct MonitorOptions {
    enum class Action { RunMonitor, ShowHelp, ShowVersion, ExportCsv, ExportDailyCsv };

    Action action = Action::RunMonitor;
    bool autoRead = false;  // --auto-read: tick Auto-Read at start
    QString configFile;     // --config: the param.ini to read; empty = the default
    QString historyPath;    // --history: the history file; empty = [History] Path
    QString exportFile;     // the export's file, "-" for standard output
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

// The param.ini the monitor reads: --config when given, otherwise the one
// beside the executable (PlantConfig::defaultPath(); needs the application
// object). The one place that decides it.
QString resolveConfigPath(const MonitorOptions &options);

QString monitorHelpText();
// "brelvon 1.0 (commit 0123abcd4567)"
QString monitorVersionText();
