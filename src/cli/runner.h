#pragma once

#include "cli/options.h"
#include "history/historyconfig.h"

#include <QString>

#include <cstdio>
#include <functional>
#include <optional>

class IniFile;
class QObject;

// What the command line runs without a window, shared by brelvon and the
// service's own program brelvon-service: exports, the service, and the
// pieces the window's run takes too. Widget-free.

// Writes text and a line end (unless it has one) to `to`, at once.
void printTo(FILE *to, const QString &text);

// SIGTERM, SIGINT and SIGHUP stop the monitor as "Exit" does (stop(), in the
// event loop), then end the event loop, so that the history's last batch is
// written before the end. Call once, with the application object made.
void stopOnSignals(QObject *owner, std::function<void()> stop);

// The history file of the configuration, or of --history.
HistoryConfig historyConfig(const MonitorOptions &options, const IniFile &ini);

// The param.ini the monitor reads, said on stderr (brelvon.config); nullopt
// when --config names a file that cannot be read (said too).
std::optional<QString> chosenConfig(const MonitorOptions &options);

// --check-config: the findings of the checker (config/configcheck.h) on
// the file named, or on the param.ini the monitor would read, one per line
// on stdout, then "FILE: sound" when no finding is an error. Reads at most
// a param.ini's size of the file and never blocks on a pipe or device.
// Returns ExitOk when sound, ExitFailure when not.
int runCheckConfig(int argc, char **argv, const MonitorOptions &options);

// --export-csv and --export-daily-csv, on a core application of their own:
// no window, no display needed. Returns the exit status.
int runExport(int argc, char **argv, const MonitorOptions &options);

// What both programs do before the monitor runs: parse the command line
// and carry out whatever does not run the monitor (a usage error, --help,
// --version, --check-config, the exports). Returns its exit status, or
// nullopt with options set when the monitor is to run.
std::optional<int> runCommand(int argc, char **argv, const QStringList &arguments, MonitorOptions &options);

// The service: the monitor's core and what serves the plant beside it on a
// core application of its own. No widget, no platform plugin, no font; no
// display variable matters. Returns the exit status.
int runHeadless(int argc, char **argv, const MonitorOptions &options);
