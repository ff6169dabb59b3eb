// The monitor as a service: `brelvon --headless` without any display, against
// the simulated plant, a real broker, a history file and its web view on;
// SIGTERM ends it as closing the window does.
#include "mosquittobroker.h"
#include "mqttsubscriber.h"
#include "simplant.h"
#include "webclient.h"

#include <QFile>
#include <QJsonArray>
#include <QTcpServer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sqlite3.h>

namespace {
const QByteArray kPrefix = "test/headless";

qint64 countRows(const QString &path, const char *table)
{
    sqlite3 *db = nullptr;
    qint64 n = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        const QByteArray sql = QByteArray("SELECT count(*) FROM ") + table;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}
} // namespace

class TestHeadless : public QObject {
    Q_OBJECT
private slots:
    void servesPanelBrokerAndHistoryAndEndsOnSigterm();
    void unreadableConfigEndsWithStatusOne();
};

void TestHeadless::servesPanelBrokerAndHistoryAndEndsOnSigterm()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber sub(broker.subscriberPort());
    QVERIFY(sub.waitSubscribed());

    SimOptions options;
    options.basePort = 0;
    options.startHour = 12; // midday, and the day lasts longer than this test
    options.dayLength = 86400;
    options.quiet = true;
    SimPlant plant(options);
    QString error;
    QVERIFY2(plant.start(&error), qPrintable(error));
    QSignalSpy panelLines(plant.panel(), &PanelListener::displayLine);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("param.ini"));
    const QString history = dir.filePath(QStringLiteral("history.sqlite"));
    QVERIFY2(plant.writeIni(ini, &error), qPrintable(error));
    quint16 webPort = 0;
    {
        QTcpServer probe; // a free port for the web view
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        webPort = probe.serverPort();
    }
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::Append));
        f.write(QStringLiteral("\n[MQTT]\nHost=127.0.0.1\nPort=%1\nClientId=brelvon-headless\nTopicPrefix=%2\n"
                               "[History]\nPath=%3\n[Web]\nEnabled=1\nPort=%4\n")
                        .arg(broker.port())
                        .arg(QLatin1String(kPrefix), history)
                        .arg(webPort)
                        .toUtf8());
    }

    // No display of any kind, and nothing that picks a platform.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    QProcess monitor;
    monitor.setProcessEnvironment(env);
    monitor.start(QStringLiteral(BRELVON_BINARY), {QStringLiteral("--headless"), QStringLiteral("--config"), ini});
    QVERIFY(monitor.waitForStarted());

    // Auto-Read is on without anyone ticking it: the panel gets the plant's
    // figures, the broker the inverters' values.
    QTRY_VERIFY_WITH_TIMEOUT(!panelLines.isEmpty() || monitor.state() != QProcess::Running, 120000);
    QCOMPARE(monitor.state(), QProcess::Running);
    QTRY_COMPARE_WITH_TIMEOUT(sub.last(kPrefix + "/availability").value_or(MqttSubscriber::Message{}).payload,
                              QByteArray("online"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!sub.below(kPrefix + "/inverter/1/").isEmpty(), 60000);
    // The web view is served by the service itself, with what inverter 1 answered.
    QTRY_VERIFY_WITH_TIMEOUT(!webtest::get(webPort, "/api/now")
                                      .json()
                                      .value("inverters")
                                      .toArray()
                                      .at(0)
                                      .toObject()
                                      .value("status_code")
                                      .isNull(),
                             60000);

    // The service maps no Qt platform plugin, and no widget, GUI or chart
    // library: it is the service's own program by now, in the same process.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(monitor.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    for (const char *library : {"/platforms/", "libQt6Gui", "libQt6Widgets", "libQt6Charts"})
        QVERIFY2(!mapped.contains(library), library);
    QVERIFY(mapped.contains("libQt6Core"));

    QCOMPARE(::kill(pid_t(monitor.processId()), SIGTERM), 0);
    QVERIFY(monitor.waitForFinished(60000));
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    const QString log = QString::fromLocal8Bit(monitor.readAllStandardError());
    QVERIFY2(monitor.exitCode() == 0, qPrintable(log));

    // Which param.ini was read, and the links closed in their order:
    // inverters 1 to 6, then the panel.
    QVERIFY2(log.contains(QStringLiteral("brelvon.config: reading ") + ini), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("brelvon.web: web view at http://127.0.0.1:%1/").arg(webPort)), qPrintable(log));
    static const QRegularExpression down(QStringLiteral("brelvon\\.link: (inverter (\\d)|LED panel) .*: disconnected"));
    QStringList order;
    for (auto it = down.globalMatch(log); it.hasNext();) {
        const auto m = it.next();
        order << (m.captured(2).isEmpty() ? QStringLiteral("panel") : m.captured(2));
    }
    QCOMPARE(order, (QStringList{"1", "2", "3", "4", "5", "6", "panel"}));

    // What was answered is in the history, and the broker was told the
    // monitor is gone.
    QVERIFY2(countRows(history, "answer") > 0, qPrintable(log));
    QVERIFY(countRows(history, "link_event") > 0);
    // Its run, stopped cleanly with the last batch.
    QCOMPARE(countRows(history, "monitor_run WHERE stop_ms IS NOT NULL AND stop_ms >= start_ms"), qint64(1));
    QTRY_COMPARE_WITH_TIMEOUT(sub.last(kPrefix + "/availability")->payload, QByteArray("offline"), 30000);
}

void TestHeadless::unreadableConfigEndsWithStatusOne()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    QProcess monitor;
    monitor.setProcessEnvironment(env);
    const QString missing = dir.filePath(QStringLiteral("missing.ini"));
    monitor.start(QStringLiteral(BRELVON_BINARY), {QStringLiteral("--headless"), QStringLiteral("--config"), missing});
    QVERIFY(monitor.waitForFinished(60000));
    QCOMPARE(monitor.exitCode(), 1);
    const QByteArray log = monitor.readAllStandardError();
    QVERIFY2(log.contains(("brelvon: configuration " + missing + ": no such file").toLocal8Bit()), log.constData());
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
