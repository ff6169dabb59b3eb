// brelvon-service: the monitor as the service runs it, without a window.
// brelvon --headless starts it in its own place (the same process, the same
// arguments), so that the service maps no widget, GUI or chart library;
// started by itself it runs as brelvon --headless would.
#include "cli/options.h"
#include "cli/runner.h"

#include <algorithm>
#include <optional>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // What does not run the monitor (a check of param.ini, an export) takes
    // the arguments as brelvon does.
    const bool runsMonitor = std::none_of(arguments.cbegin() + 1, arguments.cend(), [](const QString &a) {
        return a == QLatin1String("--check-config") || a.startsWith(QLatin1String("--export-csv"))
                || a.startsWith(QLatin1String("--export-daily-csv"));
    });
    if (runsMonitor && !arguments.contains(QStringLiteral("--headless")))
        arguments << QStringLiteral("--headless");
    MonitorOptions options;
    if (const std::optional<int> done = runCommand(argc, argv, arguments, options))
        return *done;
    const int code = runHeadless(argc, argv, options);
    return code;
}
