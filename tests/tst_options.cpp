// The monitor's command line, parsed without an application window.
#include "cli/options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(MonitorOptions::Action)

namespace {
const QDate kToday(2025, 6, 15);
}

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void usageErrors_data();
    void usageErrors();
    void configSearch_data();
    void configSearch();
    void helpAndVersionTexts();
};

void TestOptions::accepted_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<MonitorOptions::Action>("action");
    QTest::addColumn<bool>("autoRead");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("history");

    using A = MonitorOptions::Action;
    QTest::newRow("no options: the monitor") << QStringList{} << A::RunMonitor << false << QString() << kToday
                                             << kToday << QString() << QString();
    QTest::newRow("auto-read") << QStringList{"--auto-read"} << A::RunMonitor << true << QString() << kToday << kToday
                               << QString() << QString();
    QTest::newRow("headless polls by itself") << QStringList{"--headless"} << A::RunMonitor << true << QString()
                                              << kToday << kToday << QString() << QString();
    QTest::newRow("config and history for the monitor")
            << QStringList{"--config", "/etc/pv.ini", "--history=/data/h.sqlite"} << A::RunMonitor << false
            << QString() << kToday << kToday << "/etc/pv.ini" << "/data/h.sqlite";
    QTest::newRow("export to stdout, default days") << QStringList{"--export-csv", "-"} << A::ExportCsv << false << "-"
                                                    << kToday << kToday << QString() << QString();
    QTest::newRow("export with dates") << QStringList{"--export-csv", "out.csv", "--from", "2025-06-01", "--to",
                                                      "2025-06-03", "--history", "h.sqlite"}
                                       << A::ExportCsv << false << "out.csv" << QDate(2025, 6, 1)
                                       << QDate(2025, 6, 3) << QString() << "h.sqlite";
    QTest::newRow("yesterday to today") << QStringList{"--export-daily-csv", "d.csv", "--from", "yesterday", "--to",
                                                       "TODAY"}
                                        << A::ExportDailyCsv << false << "d.csv" << kToday.addDays(-1) << kToday
                                        << QString() << QString();
    QTest::newRow("from alone up to today") << QStringList{"--export-daily-csv", "-", "--from", "2025-06-10"}
                                            << A::ExportDailyCsv << false << "-" << QDate(2025, 6, 10) << kToday
                                            << QString() << QString();
    QTest::newRow("help wins") << QStringList{"--export-csv", "-", "--help"} << A::ShowHelp << false << QString()
                               << QDate() << QDate() << QString() << QString();
    QTest::newRow("short help") << QStringList{"-h"} << A::ShowHelp << false << QString() << QDate() << QDate()
                                << QString() << QString();
    QTest::newRow("check the param.ini in use") << QStringList{"--check-config"} << A::CheckConfig << false << QString()
                                                << QDate() << QDate() << QString() << QString();
    QTest::newRow("check a file") << QStringList{"--check-config", "/tmp/p.ini"} << A::CheckConfig << false
                                  << "/tmp/p.ini" << QDate() << QDate() << QString() << QString();
    QTest::newRow("check the --config file") << QStringList{"--config", "a.ini", "--check-config"} << A::CheckConfig
                                             << false << QString() << QDate() << QDate() << "a.ini" << QString();
    QTest::newRow("version") << QStringList{"--version"} << A::ShowVersion << false << QString() << QDate() << QDate()
                             << QString() << QString();
}

void TestOptions::accepted()
{
    QFETCH(QStringList, args);
    QFETCH(MonitorOptions::Action, action);
    const OptionsResult r = parseMonitorOptions(QStringList{"brelvon"} + args, kToday);
    QVERIFY2(r.options.has_value(), qPrintable(r.error));
    const MonitorOptions &o = *r.options;
    QCOMPARE(o.action, action);
    if (action == MonitorOptions::Action::ShowHelp || action == MonitorOptions::Action::ShowVersion)
        return;
    if (action == MonitorOptions::Action::CheckConfig) {
        QTEST(o.checkFile, "file");
        QTEST(o.configFile, "config");
        return;
    }
    QTEST(o.autoRead, "autoRead");
    QTEST(o.exportFile, "file");
    QTEST(o.from, "from");
    QTEST(o.to, "to");
    QTEST(o.configFile, "config");
    QTEST(o.historyPath, "history");
    QCOMPARE(o.headless, args.contains(QStringLiteral("--headless")));
}

void TestOptions::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'.";
    QTest::newRow("positional argument") << QStringList{"param.ini"} << "unexpected argument \"param.ini\"";
    QTest::newRow("missing value") << QStringList{"--export-csv"} << "Missing value after '--export-csv'.";
    QTest::newRow("empty export file") << QStringList{"--export-csv="} << "--export-csv needs a file name";
    QTest::newRow("not a date") << QStringList{"--export-csv", "-", "--from", "2025-02-30"}
                                << "--from \"2025-02-30\" is not a day";
    QTest::newRow("date in another shape") << QStringList{"--export-csv", "-", "--to", "15.06.2025"}
                                           << "--to \"15.06.2025\" is not a day";
    QTest::newRow("to before from") << QStringList{"--export-csv", "-", "--from", "2025-06-02", "--to", "2025-06-01"}
                                    << "--to 2025-06-01 comes before --from 2025-06-02";
    QTest::newRow("from without export") << QStringList{"--from", "today"} << "--from and --to belong to";
    QTest::newRow("two exports") << QStringList{"--export-csv", "a", "--export-daily-csv", "b"}
                                 << "--export-csv and --export-daily-csv cannot be used together";
    QTest::newRow("auto-read with export") << QStringList{"--export-csv", "-", "--auto-read"}
                                           << "--auto-read starts the monitor and cannot be used with an export";
    QTest::newRow("headless with export") << QStringList{"--export-daily-csv", "-", "--headless"}
                                          << "--headless starts the monitor and cannot be used with an export";
    QTest::newRow("empty config") << QStringList{"--config="} << "--config needs a file name";
    QTest::newRow("check two files") << QStringList{"--check-config", "a.ini", "b.ini"}
                                     << "--check-config judges one file";
    QTest::newRow("check a file and --config") << QStringList{"--check-config", "a.ini", "--config", "b.ini"}
                                               << "--check-config judges one file";
    QTest::newRow("check while running") << QStringList{"--check-config", "--headless"}
                                         << "--headless cannot be used with --check-config";
    QTest::newRow("check and export") << QStringList{"--check-config", "--export-csv", "-"}
                                      << "--export-csv cannot be used with --check-config";
}

void TestOptions::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const OptionsResult r = parseMonitorOptions(QStringList{"brelvon"} + args, kToday);
    QVERIFY(!r.options.has_value());
    QVERIFY2(r.error.startsWith(message), qPrintable(r.error));
    QVERIFY(!r.error.contains(QLatin1Char('\n')));
}

// Files that exist in the three places ("exe", "user", "system", or a
// folder where a file is expected: "exe-dir"), the --config argument (a
// name inside the test folder, "" for none) and the file chosen.
void TestOptions::configSearch_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("configArg");
    QTest::addColumn<QString>("chosen"); // "exe", "user", "system", or the --config name
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("error");

    const QStringList all{"exe", "user", "system"};
    QTest::newRow("beside the executable first") << all << "" << "exe" << true << "";
    QTest::newRow("then the user's") << QStringList{"user", "system"} << "" << "user" << true << "";
    QTest::newRow("then the system's") << QStringList{"system"} << "" << "system" << true << "";
    QTest::newRow("a folder named param.ini is passed by") << QStringList{"exe-dir", "system"} << ""
                                                            << "system" << true << "";
    QTest::newRow("none: the executable's, read as defaults") << QStringList{} << "" << "exe" << false << "";
    QTest::newRow("--config wins over all") << all << "mine.ini" << "mine.ini" << true << "";
    QTest::newRow("--config missing: no fall-back") << all << "missing.ini" << "missing.ini" << false
                                                    << "missing.ini: no such file";
    QTest::newRow("--config a folder") << all << "folder" << "folder" << false << "folder: not a file";
}

void TestOptions::configSearch()
{
    QFETCH(QStringList, present);
    QFETCH(QString, configArg);
    QFETCH(QString, chosen);
    QFETCH(bool, found);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    ConfigPlaces places{root + "/bin", root + "/home/.config", root + "/etc"};
    const QHash<QString, QString> files{{"exe", places.executableDir + "/param.ini"},
                                        {"user", places.userConfigDir + "/brelvon/param.ini"},
                                        {"system", places.systemConfigDir + "/brelvon/param.ini"}};
    QVERIFY(QDir().mkpath(places.executableDir));
    for (const QString &what : present) {
        if (what == "exe-dir") {
            QVERIFY(QDir().mkpath(files["exe"]));
            continue;
        }
        QVERIFY(QDir().mkpath(QFileInfo(files[what]).path()));
        QFile f(files[what]);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir().mkpath(root + "/folder"));
    {
        QFile mine(root + "/mine.ini");
        QVERIFY(mine.open(QIODevice::WriteOnly));
    }

    MonitorOptions o;
    if (!configArg.isEmpty())
        o.configFile = root + "/" + configArg;
    const ConfigChoice c = chooseConfig(o, places);
    QCOMPARE(c.path, files.value(chosen, root + "/" + chosen));
    QCOMPARE(c.found, found);
    if (error.isEmpty())
        QCOMPARE(c.error, QString());
    else
        QVERIFY2(c.error.endsWith(error) && c.error.contains(root), qPrintable(c.error));
}

void TestOptions::helpAndVersionTexts()
{
    const QString help = monitorHelpText();
    for (const char *option : {"--auto-read", "--headless", "--config FILE", "--history DB", "--export-csv FILE",
                               "--export-daily-csv FILE", "--from DAY", "--to DAY", "--check-config [FILE]", "-h, --help",
                               "--version"})
        QVERIFY2(help.contains(QLatin1String("\n  ") + QLatin1String(option)), option); // a line of its own
    for (const QString &line : help.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 80, qPrintable(line));
    // The first line is what scripts read the version from; the licence follows.
    const QStringList version = monitorVersionText().split(QLatin1Char('\n'));
    QVERIFY2(QRegularExpression(QStringLiteral("^brelvon 1\\.0 \\(commit ([0-9a-f]{12}|unknown)\\)$"))
                     .match(version.first())
                     .hasMatch(),
             qPrintable(version.first()));
    QCOMPARE(version.value(1),
             QStringLiteral("License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>"));
}

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
