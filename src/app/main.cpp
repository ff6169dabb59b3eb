#include "alarmwatch.h"
#include "config/inifile.h"
#include "config/plantconfig.h"
#include "exceptionpolicy.h"
#include "history/csvexport.h"
#include "history/historyconfig.h"
#include "logging.h"
#include "monitor/monitorcore.h"
#include "net/exceptionhook.h"
#include "options.h"
#include "plant/alarmviews.h"
#include "plant/plantlauncher.h"
#include "readings/readingsstream.h"
#include "service/plantservices.h"
#include "style/fonts.h"
#include "tform2.h"
#include "windowsystem.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

namespace {
void printTo(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    if (!bytes.endsWith('\n'))
        std::fputc('\n', to);
    std::fflush(to);
}

int signalFds[2] = {-1, -1};

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalFds[1], &byte, 1);
    errno = saved;
}

// SIGTERM, SIGINT and SIGHUP stop the monitor as "Exit" does (stop(), in the
// event loop), then end the event loop, so that the history's last batch is
// written before the end.
void stopOnSignals(QObject *owner, std::function<void()> stop)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalFds) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalFds[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [stop = std::move(stop)] {
        char buf[16];
        while (::read(signalFds[0], buf, sizeof buf) > 0) {
        }
        stop();
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

// The history file of the configuration, or of --history.
HistoryConfig historyConfig(const MonitorOptions &options, const IniFile &ini)
{
    HistoryConfig config = HistoryConfig::read(ini);
    if (!options.historyPath.isEmpty()) {
        config.path = options.historyPath;
        config.enabled = true;
    }
    return config;
}

// An export runs on a core application: no window, no display needed.
int runExport(int argc, char **argv, const MonitorOptions &options)
{
    QCoreApplication app(argc, argv);
    const ConfigChoice config = chooseConfig(options, ConfigPlaces::system());
    if (!config.error.isEmpty()) {
        printTo(stderr, QStringLiteral("brelvon: ") + config.error);
        return ExitFailure;
    }
    const IniFile ini = IniFile::fromFile(config.path);
    const HistoryConfig history = historyConfig(options, ini);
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

// The param.ini the monitor reads, said on stderr; empty when --config names
// a file that cannot be read (said too).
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

// The service: the core on a core application. No widget, no platform
// plugin, no font; no display variable matters.
int runHeadless(int argc, char **argv, const MonitorOptions &options)
{
    QCoreApplication app(argc, argv);
    installApplicationExceptionHandler(false);
    installLogFormat();
    const std::optional<QString> iniPath = chosenConfig(options);
    if (!iniPath)
        return ExitFailure;
    const IniFile ini = IniFile::fromFile(*iniPath);
    ReadingsStream readings;
    MonitorCore core(*iniPath, Durations::product(), &readings);
    PlantServices services(readings, ini, historyConfig(options, ini));
    core.setAutoReadAtStart(options.autoRead); // implied by --headless
    stopOnSignals(&core, [&core] { handOverExceptions([&core] { core.FormClose(); }); });
    handOverExceptions([&core] { core.FormShow(); });
    const int code = app.exec();
    services.stop();
    return code;
}

// The monitor with its main window, and the Plant window a click away.
int runWindow(int argc, char **argv, const MonitorOptions &options)
{
    preferX11TransfersWithoutSharedMemory();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    installMonitorFonts();
    installApplicationExceptionHandler(true);
    installLogFormat();
    const std::optional<QString> iniPath = chosenConfig(options);
    if (!iniPath)
        return ExitFailure;
    const IniFile ini = IniFile::fromFile(*iniPath);
    ReadingsStream readings;
    MonitorCore core(*iniPath, Durations::product(), &readings);
    TForm2 form(core);
    PlantServices services(readings, ini, historyConfig(options, ini));
    // Link health, stale readouts and alarms on the window.
    AlarmWatch alarmMarks(services.alarms(), form);

    // The Plant window, opened by the "History" button or Ctrl+H.
    plant::PlantContext plantContext;
    plantContext.historyPath = services.history().path;
    plantContext.recorder = &services.recorder();
    plantContext.readings = &readings;
    for (int slot : InverterSlot::all()) {
        plantContext.names[slot] = services.plantConfig().names[slot];
        if (!PlantConfig::isSwitchedOff(services.plantConfig().hosts[slot]))
            plantContext.liveSlots.append(slot);
    }
    // Link health and alarms from the alarm monitor, in the Links view and
    // a view of their own.
    plantContext.linksExtensions.append(plant::linkHealthColumns(services.alarms()));
    plantContext.extraViews.append(plant::alarmsView(services.alarms()));
    plant::PlantLauncher plantWindow(&form, plantContext);

    // Unattended operation: start polling as if the operator ticked Auto-Read.
    core.setAutoReadAtStart(options.autoRead);
    stopOnSignals(&form, [&form] { form.close(); });
    form.show();
    const int code = app.exec();
    // The Plant window's reads end before the recorder does.
    plantWindow.close();
    services.stop();
    installApplicationExceptionHandler(false); // the window is going: no box any more
    return code;
}
} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const OptionsResult parsed = parseMonitorOptions(arguments, QDate::currentDate());
    if (!parsed.options) {
        printTo(stderr, QStringLiteral("brelvon: %1 (see brelvon --help)").arg(parsed.error));
        return ExitUsage;
    }
    const MonitorOptions &options = *parsed.options;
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
    case MonitorOptions::Action::RunMonitor:
        break;
    }

    return options.headless ? runHeadless(argc, argv, options) : runWindow(argc, argv, options);
}
