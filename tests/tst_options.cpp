// The monitor's command line, parsed without an application window.
#include "app/options.h"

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
    void configResolution();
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
    QTEST(o.autoRead, "autoRead");
    QTEST(o.exportFile, "file");
    QTEST(o.from, "from");
    QTEST(o.to, "to");
    QTEST(o.configFile, "config");
    QTEST(o.historyPath, "history");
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
    QTest::newRow("empty config") << QStringList{"--config="} << "--config needs a file name";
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

void TestOptions::configResolution()
{
    MonitorOptions o;
    QCOMPARE(resolveConfigPath(o), QCoreApplication::applicationDirPath() + QStringLiteral("/param.ini"));
    o.configFile = QStringLiteral("/tmp/other.ini");
    QCOMPARE(resolveConfigPath(o), QStringLiteral("/tmp/other.ini"));
}

void TestOptions::helpAndVersionTexts()
{
    const QString help = monitorHelpText();
    for (const char *option : {"--auto-read", "--config FILE", "--history DB", "--export-csv FILE",
                               "--export-daily-csv FILE", "--from DAY", "--to DAY", "--help", "--version"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
    QVERIFY(monitorVersionText().startsWith(QStringLiteral("brelvon 1.0 (commit ")));
}

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
