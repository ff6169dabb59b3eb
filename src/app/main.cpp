#include "alarmwatch.h"
#include "config/inifile.h"
#include "config/plantconfig.h"
#include "exceptionpolicy.h"
#include "fonts.h"
#include "history/alarmhistory.h"
#include "history/csvexport.h"
#include "history/historyconfig.h"
#include "history/historyqueries.h"
#include "history/historyrecorder.h"
#include "logging.h"
#include "options.h"
#include "plant/alarmviews.h"
#include "plant/plantlauncher.h"
#include "publish/publisher.h"
#include "readings/linklog.h"
#include "readings/readingsstream.h"
#include "tform2.h"
#include "windowsystem.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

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

// SIGTERM, SIGINT and SIGHUP close the window as "Exit" does, in the event
// loop, so that the history's last batch is written before the end.
void closeOnSignals(QWidget *window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalFds) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalFds[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char buf[16];
        while (::read(signalFds[0], buf, sizeof buf) > 0) {
        }
        window->close();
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

// Each inverter's total energy as the history last recorded it; nothing
// when the history is off, missing or unreadable (the recorder reports
// that itself once it starts).
PerSlot<std::optional<qint64>> recordedTotals(const HistoryConfig &history)
{
    PerSlot<std::optional<qint64>> out{};
    if (!history.enabled)
        return out;
    history::HistoryQueries queries(history.path);
    const auto totals = queries.lastTotalEnergies();
    if (!totals)
        return out;
    for (auto it = totals->cbegin(); it != totals->cend(); ++it)
        if (InverterSlot::isSlot(it.key()))
            out[size_t(it.key())] = it.value();
    return out;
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

    // Without a window nothing is drawn on a screen: no display is needed,
    // whatever the environment says.
    if (options.headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    preferX11TransfersWithoutSharedMemory();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    installMonitorFonts();
    // A message box nobody can see would only pile up: headless keeps it to stderr.
    installApplicationExceptionHandler(!options.headless);
    installLogFormat();

    // The same param.ini the window reads when it is first shown.
    const ConfigChoice config = chooseConfig(options, ConfigPlaces::system());
    if (!config.error.isEmpty()) {
        printTo(stderr, QStringLiteral("brelvon: ") + config.error);
        return ExitFailure;
    }
    if (config.found)
        qCInfo(lcConfig).noquote() << QStringLiteral("reading %1").arg(config.path);
    else
        qCWarning(lcConfig).noquote()
                << QStringLiteral("no param.ini beside the executable, in $XDG_CONFIG_HOME/brelvon or in "
                                  "/etc/brelvon; every text reads \"%1\" and every link fails")
                           .arg(QLatin1String(PlantConfig::TextDefault));
    const QString iniPath = config.path;
    const IniFile ini = IniFile::fromFile(iniPath);
    ReadingsStream readings;
    TForm2 form(iniPath, Durations::product(), &readings);
    const HistoryConfig history = historyConfig(options, ini);
    const PlantConfig plantConfig = PlantConfig::read(ini);
    HistoryRecorder recorder(readings, history);
    LinkLog linkLog(readings, plantConfig);
    recorder.setInverterNames(plantConfig.names);
    // Publishing beside the window, fed by the same readings; only when
    // param.ini names a broker. Goes before the window does, saying "offline".
    const std::unique_ptr<MqttPublisher> publisher = MqttPublisher::fromIni(ini, plantConfig, &readings);
    // The plant energy on the broker goes on from the inverters' totals of
    // the last run, read before the recorder writes.
    if (publisher)
        publisher->setRecordedTotals(recordedTotals(history));
    recorder.start();
    // Link health, stale readouts and alarms, beside the window.
    AlarmWatch alarms(form, iniPath);
    // The alarms kept in the history (which also gives the usual shares) and published.
    AlarmHistory alarmHistory(alarms.monitor(), recorder);
    if (publisher)
        publisher->watchAlarms(alarms.monitor());

    // The Plant window, opened by the "History" button or Ctrl+H.
    plant::PlantContext plantContext;
    plantContext.historyPath = history.path;
    plantContext.recorder = &recorder;
    plantContext.readings = &readings;
    for (int slot : InverterSlot::all()) {
        plantContext.names[slot] = plantConfig.names[slot];
        if (!PlantConfig::isSwitchedOff(plantConfig.hosts[slot]))
            plantContext.liveSlots.append(slot);
    }
    // Link health and alarms from the alarm monitor, in the Links view and
    // a view of their own.
    plantContext.linksExtensions.append(plant::linkHealthColumns(alarms.monitor()));
    plantContext.extraViews.append(plant::alarmsView(alarms.monitor()));
    plant::PlantLauncher plantWindow(&form, plantContext);

    // Unattended operation: start polling as if the operator ticked Auto-Read.
    form.setAutoReadAtStart(options.autoRead);
    closeOnSignals(&form);
    if (options.headless)
        form.startWithoutShowing();
    else
        form.show();
    const int code = app.exec();
    // The Plant window's reads end before the recorder does.
    plantWindow.close();
    // What the last handlers published, then the recorder's last batch.
    readings.flush();
    recorder.stop();
    installApplicationExceptionHandler(false); // the window is going: no box any more
    return code;
}
