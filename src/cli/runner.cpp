/*
 * Carries out the command-line actions that need no window, and the headless run. runCommand
 * parses the arguments, prints help or version, and dispatches exports and configuration checks,
 * returning no value when the monitor itself should start. Each runner makes its own
 * QCoreApplication before anything that needs the executable's folder. The headless run joins a
 * MonitorCore, its ReadingsStream and PlantServices, and stops them on SIGINT, SIGTERM or SIGHUP
 * through a socket pair that carries each signal from the handler into the event loop. printTo
 * writes all messages, ending each with a newline and flushing.
 */
#include "cli/runner.h"

#include "config/configcheck.h"
#include "config/inifile.h"
#include "config/plantconfig.h"
#include "history/csvexport.h"
#include "logging.h"
#include "monitor/monitorcore.h"
#include "net/exceptionhook.h"
#include "readings/readingsstream.h"
#include "service/plantservices.h"

#include <QCoreApplication>
#include <QDate>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

// The text is converted to the locale's encoding. A text already ending in a newline gets no extra
// one, so multi-line texts such as the help print as written; flushing keeps stdout and stderr
// output in order.
void printTo(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    if (!bytes.endsWith('\n'))
        std::fputc('\n', to);
    std::fflush(to);
}

namespace {
// The read and write ends of the socket pair, -1 until stopOnSignals creates them; the handler
// shares them because it may only use calls like write.
int signalFds[2] = {-1, -1};

void onSignal(int)
{
    // errno is saved and restored because write may change it inside code the signal interrupted.
    // On the non-blocking socket a full buffer just drops the byte; one pending byte is enough to
    // wake the loop.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalFds[1], &byte, 1);
    errno = saved;
}
} // namespace

void stopOnSignals(QObject *owner, std::function<void()> stop)
{
    // Without a socket pair no handler is installed and the signals keep their previous handling.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalFds) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalFds[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [stop = std::move(stop)] {
        char buf[16];
        // The non-blocking read end is drained until empty, so several signals that arrive before
        // the slot runs cause a single stop.
        while (::read(signalFds[0], buf, sizeof buf) > 0) {
        }
        // stop runs while the event loop is still running; quit then makes exec return to the
        // caller.
        stop();
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART restarts system calls the signal interrupts instead of letting them fail with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

HistoryConfig historyConfig(const MonitorOptions &options, const IniFile &ini)
{
    HistoryConfig config = HistoryConfig::read(ini);
    // --history both names the file and switches recording on, even when [History] Enabled is 0.
    if (!options.historyPath.isEmpty()) {
        config.path = options.historyPath;
        config.enabled = true;
    }
    return config;
}

// An unreadable --config file is printed to stderr and gives nullopt; a missing default file only
// logs a warning, since the monitor then runs on defaults.
std::optional<QString> chosenConfig(const MonitorOptions &options)
{
    const ConfigChoice config = chooseConfig(options, ConfigPlaces::system());
    if (!config.error.isEmpty()) {
        printTo(stderr, QStringLiteral("brelvon: ") + config.error);
        return std::nullopt;
    }
    if (config.found)
        qCInfo(lcConfig).noquote() << QStringLiteral("reading %1").arg(config.path);
    else
        qCWarning(lcConfig).noquote()
                << QStringLiteral("no param.ini beside the executable, in $XDG_CONFIG_HOME/brelvon or in "
                                  "/etc/brelvon; every text reads \"%1\" and every link fails")
                           .arg(QLatin1String(PlantConfig::TextDefault));
    return config.path;
}

int runCheckConfig(int argc, char **argv, const MonitorOptions &options)
{
    // A file named on the command line is judged without an application object; only the default
    // search needs one. When --config was given, its path is judged even if it cannot be read, and
    // the checker reports that.
    QString path = options.checkFile;
    if (path.isEmpty()) {
        const QCoreApplication app(argc, argv); // for the executable's folder
        const ConfigPlaces places = ConfigPlaces::system();
        const ConfigChoice choice = chooseConfig(options, places);
        if (!choice.found && options.configFile.isEmpty()) {
            printTo(stdout, QStringLiteral("%1: no such file, and none in %2/brelvon or %3/brelvon either: the "
                                           "monitor runs on defaults")
                                    .arg(choice.path, places.userConfigDir, places.systemConfigDir));
            return ExitFailure;
        }
        path = choice.path;
    }
    // Every finding is printed first; the "sound" line follows only when isSound accepts them.
    const QList<ConfigFinding> findings = checkConfigFile(path);
    for (const ConfigFinding &finding : findings)
        printTo(stdout, finding.text(path));
    if (!isSound(findings))
        return ExitFailure;
    printTo(stdout, QStringLiteral("%1: sound").arg(path));
    return ExitOk;
}

int runExport(int argc, char **argv, const MonitorOptions &options)
{
    QCoreApplication app(argc, argv);
    const ConfigChoice config = chooseConfig(options, ConfigPlaces::system());
    if (!config.error.isEmpty()) {
        printTo(stderr, QStringLiteral("brelvon: ") + config.error);
        return ExitFailure;
    }
    // The chosen path is read even when no param.ini was found.
    const IniFile ini = IniFile::fromFile(config.path);
    const HistoryConfig history = historyConfig(options, ini);
    // ExportCsv writes one row per recorded answer; the only other action reaching here,
    // ExportDailyCsv, writes the daily yields.
    const auto kind = options.action == MonitorOptions::Action::ExportCsv ? history::CsvKind::Answers
                                                                          : history::CsvKind::DailyYields;
    QString error;
    history::SkippedRows skipped;
    const bool ok = history::exportCsv(history.path, kind, options.from, options.to, options.exportFile, &error, &skipped);
    if (!skipped.isEmpty()) // left out of the export, said once
        printTo(stderr, QStringLiteral("brelvon: %1: %2").arg(history.path, skipped.text()));
    if (!ok) {
        printTo(stderr, QStringLiteral("brelvon: ") + error);
        return ExitFailure;
    }
    return ExitOk;
}

int runHeadless(int argc, char **argv, const MonitorOptions &options)
{
    // The hook is set before anything can throw into the event loop and cleared after exec
    // returns. readings is declared before core and services, so it outlives both; services are
    // stopped explicitly while core still exists.
    QCoreApplication app(argc, argv);
    // Nobody to show a box to: what reaches the event loop goes to stderr.
    setExceptionHook([](const std::exception &e) {
        std::fprintf(stderr, "brelvon: %s\n", qPrintable(QString::fromLocal8Bit(e.what())));
    });
    installLogFormat();
    const std::optional<QString> iniPath = chosenConfig(options);
    if (!iniPath)
        return ExitFailure;
    const IniFile ini = IniFile::fromFile(*iniPath);
    ReadingsStream readings;
    MonitorCore core(*iniPath, Durations::product(), &readings);
    PlantServices services(readings, ini, historyConfig(options, ini));
    core.setAutoReadAtStart(options.autoRead); // implied by --headless
    // A signal closes the core as closing the window would, its exceptions going to the hook; the
    // notifier's slot then quits the loop.
    stopOnSignals(&core, [&core] { handOverExceptions([&core] { core.FormClose(); }); });
    // FormShow starts the core as showing the window would, with Auto-Read set just before.
    handOverExceptions([&core] { core.FormShow(); });
    const int code = app.exec();
    services.stop();
    setExceptionHook({});
    return code;
}

// options is filled for the caller even when nullopt is returned, so the monitor starts with the
// parsed settings; a headless run also returns nullopt here. A usage error returns ExitUsage and
// leaves options unchanged.
std::optional<int> runCommand(int argc, char **argv, const QStringList &arguments, MonitorOptions &options)
{
    // The local date is taken once here, so "today" means the same day for --from, --to and their
    // defaults.
    const OptionsResult parsed = parseMonitorOptions(arguments, QDate::currentDate());
    if (!parsed.options) {
        printTo(stderr, QStringLiteral("brelvon: %1 (see brelvon --help)").arg(parsed.error));
        return ExitUsage;
    }
    options = *parsed.options;
    switch (options.action) {
    case MonitorOptions::Action::ShowHelp:
        printTo(stdout, monitorHelpText());
        return ExitOk;
    case MonitorOptions::Action::ShowVersion:
        printTo(stdout, monitorVersionText());
        return ExitOk;
    case MonitorOptions::Action::ExportCsv:
    case MonitorOptions::Action::ExportDailyCsv:
        return runExport(argc, argv, options);
    case MonitorOptions::Action::CheckConfig:
        return runCheckConfig(argc, argv, options);
    case MonitorOptions::Action::RunMonitor:
        break;
    }
    return std::nullopt;
}
