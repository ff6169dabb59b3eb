#include "alarmwatch.h"
#include "config/inifile.h"
#include "config/plantconfig.h"
#include "exceptionpolicy.h"
#include "history/csvexport.h"
#include "history/historyconfig.h"
#include "logging.h"
#include "monitor/monitorcore.h"
#include "net/exceptionhook.h"
#include "cli/options.h"
#include "cli/runner.h"
#include "plant/alarmviews.h"
#include "plant/plantlauncher.h"
#include "readings/readingsstream.h"
#include "service/plantservices.h"
#include "settings/settingslauncher.h"
#include "style/fonts.h"
#include "tform2.h"
#include "windowsystem.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QStyleFactory>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {
// The service's own program, beside this one or where it is installed;
// empty when there is none (a copied brelvon alone).
QByteArray serviceProgram()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    QByteArrayList candidates;
    if (n > 0) {
        const QByteArray path(self, n);
        candidates << path.left(path.lastIndexOf('/') + 1) + "brelvon-service";
    }
    candidates << QByteArrayLiteral(BRELVON_SERVICE_PROGRAM);
    for (const QByteArray &candidate : std::as_const(candidates))
        if (::access(candidate.constData(), X_OK) == 0)
            return candidate;
    return {};
}

// --headless: the service's own program takes this process's place, so that
// the service maps no widget, GUI or chart library (and their memory); it
// looks for param.ini where this program would. Returns only when there is
// no such program, or it cannot be started: this program then runs the
// service itself.
void becomeTheService(char **argv)
{
    const QByteArray program = serviceProgram();
    if (program.isEmpty())
        return;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        const QByteArray path(self, n);
        ::setenv(ProgramDirVariable, path.left(qMax<qsizetype>(1, path.lastIndexOf('/'))).constData(), 1);
    }
    ::execv(program.constData(), argv);
    ::unsetenv(ProgramDirVariable);
}

// "Restart the monitor" of the Settings window: the program and its
// arguments, for once the window has closed as on Exit.
struct Restart {
    QString program;
    QStringList arguments;
};

// The monitor with its main window, and the Plant and Settings windows a
// click away.
int runWindow(int argc, char **argv, const MonitorOptions &options, std::optional<Restart> &restart)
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
    // The Settings window: Ctrl+, on the main window, "Settings…" on the
    // Plant window; and, once, a notice beside the window when nothing is
    // set up yet.
    settings::SettingsContext settingsContext;
    settingsContext.options = options;
    settingsContext.arguments = QCoreApplication::arguments();
    settingsContext.places = ConfigPlaces::system();
    settingsContext.restart = [&restart, &form](const QStringList &arguments) {
        restart = Restart{QCoreApplication::applicationFilePath(), arguments};
        form.close();
    };
    settings::SettingsLauncher settingsWindow(&form, settingsContext);
    plantContext.openSettings = [&settingsWindow] { settingsWindow.open(); };
    plant::PlantLauncher plantWindow(&form, plantContext);

    // Unattended operation: start polling as if the operator ticked Auto-Read.
    core.setAutoReadAtStart(options.autoRead);
    stopOnSignals(&form, [&form] { form.close(); });
    form.show();
    QTimer::singleShot(0, &form, [&settingsWindow] { settingsWindow.showFirstStartNotice(); });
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
    MonitorOptions options;
    if (const std::optional<int> done = runCommand(argc, argv, arguments, options))
        return *done;

    if (options.headless) {
        becomeTheService(argv);
        return runHeadless(argc, argv, options);
    }
    std::optional<Restart> restart;
    const int code = runWindow(argc, argv, options, restart);
    if (restart) {
        // The same program (as it was found at start) with the same arguments.
        QByteArrayList bytes{QFile::encodeName(restart->program)};
        for (const QString &a : std::as_const(restart->arguments))
            bytes << QFile::encodeName(a);
        std::vector<char *> args;
        for (QByteArray &b : bytes)
            args.push_back(b.data());
        args.push_back(nullptr);
        ::execv(args.front(), args.data());
        printTo(stderr, QStringLiteral("brelvon: the monitor could not be started again (%1)")
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return ExitFailure;
    }
    return code;
}
