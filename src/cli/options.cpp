/*
 * Turns the monitor's argument list into one MonitorOptions with a chosen action, or into a
 * one-line usage error, and decides which param.ini the monitor reads. parseMonitorOptions lets
 * QCommandLineParser recognise the options, then settles help and version, then the --check-config
 * form, then the export form, and only then the days, --config and --history; the first rule
 * broken ends it with result.options left empty. parseDayArgument serves --from and --to.
 * chooseConfig takes its folders from a ConfigPlaces, so only ConfigPlaces::system() and
 * resolveConfigPath need the application object. The help and version texts are built here as
 * well.
 */
#include "cli/options.h"

#include "buildinfo.h"
#include "config/plantconfig.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QRegularExpression>

std::optional<QDate> parseDayArgument(const QString &text, const QDate &today)
{
    // Surrounding spaces are dropped first, so " today " still matches; the two words compare
    // without regard to case.
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("today"), Qt::CaseInsensitive) == 0)
        return today;
    if (t.compare(QLatin1String("yesterday"), Qt::CaseInsensitive) == 0)
        return today.addDays(-1);
    // The shape test runs before QDate parsing, so only four, two and two digits joined by dashes
    // are taken: a one-digit month or day, or any extra text, fails here. Being static, the
    // expression is compiled once.
    static const QRegularExpression shape(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    if (!shape.match(t).hasMatch())
        return std::nullopt;
    // A string of the right shape can still name no day, such as month 13 or day 00; fromString
    // then gives an invalid date, which is refused too.
    const QDate day = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        return std::nullopt;
    return day;
}

// Every error returns with options empty, and only the success paths set result.options. The order
// of the checks decides which error is reported when several apply; since parse runs first, an
// unknown option is reported even beside --help.
OptionsResult parseMonitorOptions(const QStringList &arguments, const QDate &today)
{
    OptionsResult result;
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption autoRead(QStringLiteral("auto-read"));
    const QCommandLineOption headless(QStringLiteral("headless"));
    // Options given a value name take a value and the others are flags. Their descriptions stay
    // empty because the help text is written by hand in monitorHelpText.
    const QCommandLineOption config(QStringLiteral("config"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption history(QStringLiteral("history"), QString(), QStringLiteral("DB"));
    const QCommandLineOption exportCsv(QStringLiteral("export-csv"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption exportDaily(QStringLiteral("export-daily-csv"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption from(QStringLiteral("from"), QString(), QStringLiteral("DAY"));
    const QCommandLineOption to(QStringLiteral("to"), QString(), QStringLiteral("DAY"));
    const QCommandLineOption checkConfig(QStringLiteral("check-config"));
    parser.addOptions({help, version, autoRead, headless, config, history, exportCsv, exportDaily, from, to, checkConfig});

    // parse, unlike process, neither prints nor exits on failure; the error text is handed back so
    // the caller chooses the exit status.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    MonitorOptions o;
    // Help is checked before version, so with both the help is shown; neither looks at any other
    // option or at positional arguments.
    if (parser.isSet(help)) {
        o.action = MonitorOptions::Action::ShowHelp;
        result.options = o;
        return result;
    }
    if (parser.isSet(version)) {
        o.action = MonitorOptions::Action::ShowVersion;
        result.options = o;
        return result;
    }
    // A repeated option takes its last value, as most programs do.
    const auto last = [&](const QCommandLineOption &option) { return parser.values(option).constLast(); };
    if (parser.isSet(checkConfig)) {
        // The file to judge: the one named after it, or the one --config
        // names, or the one the monitor would read. Nothing else goes with it.
        const QStringList files = parser.positionalArguments();
        // The first run or export option found is named by its first name, e.g. "--auto-read
        // cannot be used with --check-config".
        for (const QCommandLineOption *other : {&autoRead, &headless, &history, &exportCsv, &exportDaily, &from, &to}) {
            if (parser.isSet(*other)) {
                result.error = QStringLiteral("--%1 cannot be used with --check-config").arg(other->names().constFirst());
                return result;
            }
        }
        // A positional file together with --config would name two files to judge, as would two
        // positionals.
        if (files.size() > 1 || (files.size() == 1 && parser.isSet(config))) {
            result.error = QStringLiteral("--check-config judges one file");
            return result;
        }
        o.action = MonitorOptions::Action::CheckConfig;
        o.checkFile = files.isEmpty() ? QString() : files.constFirst();
        // With no positional, --config is kept so the check judges the file --config names.
        if (parser.isSet(config))
            o.configFile = last(config);
        // A positional given as an empty string would otherwise read as "no file" and quietly
        // judge the default file instead.
        if (!files.isEmpty() && o.checkFile.isEmpty()) {
            result.error = QStringLiteral("--check-config needs a file name");
            return result;
        }
        result.options = o;
        return result;
    }
    // Outside --check-config no positional argument is accepted; only the first one is quoted in
    // the error.
    if (!parser.positionalArguments().isEmpty()) {
        result.error = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return result;
    }
    if (parser.isSet(exportCsv) && parser.isSet(exportDaily)) {
        result.error = QStringLiteral("--export-csv and --export-daily-csv cannot be used together");
        return result;
    }
    if (parser.isSet(exportCsv) || parser.isSet(exportDaily)) {
        const bool daily = parser.isSet(exportDaily);
        o.action = daily ? MonitorOptions::Action::ExportDailyCsv : MonitorOptions::Action::ExportCsv;
        // The value comes from whichever of the two export options is set; they were shown above
        // to be exclusive.
        o.exportFile = last(daily ? exportDaily : exportCsv);
        // An empty value is refused rather than taken as a default; "-" is the way to ask for
        // standard output.
        if (o.exportFile.isEmpty()) {
            result.error = QStringLiteral("%1 needs a file name, or - for standard output")
                                   .arg(daily ? QStringLiteral("--export-daily-csv") : QStringLiteral("--export-csv"));
            return result;
        }
        // The flags that start the monitor are refused with an export, checked in this order, so
        // --auto-read is reported before --headless.
        for (const auto &[option, name] : {std::pair{&autoRead, "--auto-read"}, std::pair{&headless, "--headless"}}) {
            if (parser.isSet(*option)) {
                result.error = QStringLiteral("%1 starts the monitor and cannot be used with an export")
                                       .arg(QLatin1String(name));
                return result;
            }
        }
    } else if (parser.isSet(from) || parser.isSet(to)) {
        // Without an export the days have no use, so giving them is an error rather than being
        // ignored.
        result.error = QStringLiteral("--from and --to belong to --export-csv or --export-daily-csv");
        return result;
    }

    // Both days default to today before either is parsed, so a lone --from after today fails the
    // order check below unless --to is given too.
    o.from = o.to = today;
    // Each day option parses its last value and writes into o.from or o.to through the target
    // pointer; "yesterday" gives today minus one day.
    for (const auto &[option, target, name] :
         {std::tuple{&from, &o.from, "--from"}, std::tuple{&to, &o.to, "--to"}}) {
        if (!parser.isSet(*option))
            continue;
        const auto day = parseDayArgument(last(*option), today);
        if (!day) {
            // The message quotes the value as given, before trimming.
            result.error = QStringLiteral("%1 \"%2\" is not a day (YYYY-MM-DD, today or yesterday)")
                                   .arg(QLatin1String(name), last(*option));
            return result;
        }
        *target = *day;
    }
    // Equal days pass because both ends are included: a lone --from today exports exactly one day.
    if (o.to < o.from) {
        result.error = QStringLiteral("--to %1 comes before --from %2")
                               .arg(o.to.toString(Qt::ISODate), o.from.toString(Qt::ISODate));
        return result;
    }
    o.headless = parser.isSet(headless);
    o.autoRead = parser.isSet(autoRead) || o.headless; // a monitor nobody can tick polls by itself
    // An empty --config or --history value is refused rather than read as "use the default"; these
    // checks only run on the monitor and export paths.
    if (parser.isSet(config)) {
        o.configFile = last(config);
        if (o.configFile.isEmpty()) {
            result.error = QStringLiteral("--config needs a file name");
            return result;
        }
    }
    if (parser.isSet(history)) {
        o.historyPath = last(history);
        if (o.historyPath.isEmpty()) {
            result.error = QStringLiteral("--history needs a file name");
            return result;
        }
    }
    result.options = o;
    return result;
}

// A named file is judged by existence, kind and an actual open, so a file that exists but cannot
// be opened is reported; found mirrors an empty error. The QFile used for the test closes when the
// temporary is destroyed.
ConfigChoice chooseConfig(const MonitorOptions &options, const ConfigPlaces &places)
{
    ConfigChoice choice;
    if (!options.configFile.isEmpty()) {
        // Named on the command line: that file and no other.
        choice.path = options.configFile;
        const QFileInfo info(options.configFile);
        if (!info.exists())
            choice.error = QStringLiteral("configuration %1: no such file").arg(options.configFile);
        else if (!info.isFile())
            choice.error = QStringLiteral("configuration %1: not a file").arg(options.configFile);
        else if (!QFile(options.configFile).open(QIODevice::ReadOnly))
            choice.error = QStringLiteral("configuration %1: cannot be read").arg(options.configFile);
        choice.found = choice.error.isEmpty();
        return choice;
    }
    // The file beside the executable is always the first candidate and always present; the user
    // and system folders are added only when not empty, each with the program's subfolder.
    const QString name = QStringLiteral("param.ini");
    QStringList candidates;
    candidates << QDir(places.executableDir).filePath(name);
    if (!places.userConfigDir.isEmpty())
        candidates << QDir(places.userConfigDir).filePath(QStringLiteral("brelvon/") + name);
    if (!places.systemConfigDir.isEmpty())
        candidates << QDir(places.systemConfigDir).filePath(QStringLiteral("brelvon/") + name);
    // The first candidate that is a readable regular file wins; a folder or an unreadable file
    // there is passed over without any error.
    for (const QString &path : std::as_const(candidates)) {
        const QFileInfo info(path);
        if (info.isFile() && info.isReadable()) {
            choice.path = path;
            choice.found = true;
            return choice;
        }
    }
    // None: the file beside the executable, which reads as every default
    // ("Error reading inifile"), as the monitor always did without one.
    choice.path = candidates.constFirst();
    return choice;
}

ConfigPlaces ConfigPlaces::system()
{
    ConfigPlaces places;
    // The service's own program (brelvon-service) is started by brelvon and
    // looks beside brelvon, as brelvon itself would have.
    const QString launcher = qEnvironmentVariable(ProgramDirVariable);
    // An unset or empty folder variable falls back to this program's own folder, which needs a
    // QCoreApplication to exist.
    places.executableDir = launcher.isEmpty() ? QCoreApplication::applicationDirPath() : launcher;
    // GenericConfigLocation is the user's configuration root, which is why chooseConfig adds the
    // program's subfolder.
    places.userConfigDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    places.systemConfigDir = QStringLiteral("/etc");
    return places;
}

QString resolveConfigPath(const MonitorOptions &options)
{
    // found and error are dropped: a --config file that cannot be read still gives its path here.
    return chooseConfig(options, ConfigPlaces::system()).path;
}

QString monitorVersionText()
{
    // The build macros are read as Latin-1 text and filled into the template in one arg call.
    return QStringLiteral("brelvon %1 (commit %2)\n%3")
            .arg(QLatin1String(BRELVON_VERSION), QLatin1String(BRELVON_COMMIT), QLatin1String(BRELVON_LICENSE_LINES));
}

QString monitorHelpText()
{
    // Kept by hand in step with the options declared in parseMonitorOptions, since the parser's
    // generated help is not used.
    return QStringLiteral(
        "Usage: brelvon [options]\n"
        "\n"
        "Watches a photovoltaic plant of up to six inverters and an LED panel, as\n"
        "param.ini describes them, and records every answer in a history file.\n"
        "Without options the monitor window opens.\n"
        "\n"
        "Options:\n"
        "  --auto-read              tick Auto-Read at start (unattended operation)\n"
        "  --headless               run without a window and without a display,\n"
        "                           Auto-Read on; SIGTERM or SIGINT end it as closing\n"
        "                           the window does\n"
        "  --config FILE            read FILE and no other (exit status 1 if\n"
        "                           unreadable); otherwise the first of param.ini\n"
        "                           beside the executable,\n"
        "                           $XDG_CONFIG_HOME/brelvon/param.ini,\n"
        "                           /etc/brelvon/param.ini\n"
        "  --history DB             the history file to record into or export from,\n"
        "                           instead of [History] Path of param.ini\n"
        "  --export-csv FILE        write the recorded answers as CSV, one row per value\n"
        "                           (time,slot,inverter,quantity,value,unit), and exit;\n"
        "                           FILE - is standard output; needs no display\n"
        "  --export-daily-csv FILE  write the daily yields as CSV\n"
        "                           (date,slot,inverter,yield_Wh; slot 0 is the plant)\n"
        "  --from DAY               first day of an export: YYYY-MM-DD, today or\n"
        "                           yesterday (default today)\n"
        "  --to DAY                 last day of an export, not before --from\n"
        "                           (default today)\n"
        "  --check-config [FILE]    judge FILE (by default the param.ini the monitor\n"
        "                           would read) as the monitor reads it: one line\n"
        "                           per finding (FILE:LINE: [Section] Key: why);\n"
        "                           exit status 0 when sound, 1 when not\n"
        "  -h, --help               this text\n"
        "  --version                the version, the commit it was built from and\n"
        "                           the licence\n"
        "\n"
        "The history file is $XDG_DATA_HOME/brelvon/history.sqlite (by default\n"
        "~/.local/share/brelvon/history.sqlite) unless param.ini says otherwise:\n"
        "  [History]\n"
        "  Enabled=1        0 records nothing\n"
        "  Path=FILE\n"
        "  KeepRawDays=35   days raw answers are kept; daily yields and 5-minute\n"
        "                   power aggregates are kept for ever\n"
        "\n"
        "Exit status: 0 done, 1 the export failed (no history file, file not\n"
        "writable) or --check-config found an error, 2 wrong command line.\n"
        "\n"
        "Example: brelvon --export-daily-csv june.csv --from 2025-06-01 --to 2025-06-30\n");
}
