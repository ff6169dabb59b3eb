// A real Prometheus server, started by the test on a free loopback port in
// a temporary folder, scrapes the web view's /metrics with the token and
// holds what the inverters sent; checked through its own HTTP API and
// stopped by its process id.
#include "webclient.h"
#include "webfixture.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

using namespace webtest;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool writeFile(const QString &path, const QByteArray &text, mode_t mode)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        return false;
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The value of the first sample of an instant query, or empty.
QString queryValue(quint16 port, const QString &query)
{
    const QByteArray target = "/api/v1/query?query=" + QUrl::toPercentEncoding(query);
    const QJsonArray result = get(port, target).json().value("data").toObject().value("result").toArray();
    return result.isEmpty() ? QString() : result.at(0).toObject().value("value").toArray().at(1).toString();
}

} // namespace

class TestWebPrometheus : public QObject {
    Q_OBJECT
private slots:
    void prometheusScrapesThePlant();
};

void TestWebPrometheus::prometheusScrapesThePlant()
{
    const QString prometheus = QStandardPaths::findExecutable(QStringLiteral("prometheus"));
    if (prometheus.isEmpty())
        QSKIP("prometheus is not installed (Debian's prometheus package)");
    QTemporaryDir dir;
    const QString token = dir.filePath(QStringLiteral("web.token"));
    QVERIFY(writeFile(token, "scrape-me\n", 0600));
    WebConfig config;
    config.tokenFile = token;
    WebFixture f;
    QVERIFY2(f.startServer(config), qPrintable(f.problem));
    QVERIFY(f.core.startAndConnect());
    f.core.core->SBPClick(3);
    f.core.core->SBTClick(3);
    QTRY_VERIFY(get(f.port(), "/metrics", {"Authorization: Bearer scrape-me"})
                        .body.contains(R"(brelvon_inverter_energy_joules_total{inverter="Inverter 3",slot="3"})"));

    const QString yml = dir.filePath(QStringLiteral("prometheus.yml"));
    QVERIFY(writeFile(yml,
                      QStringLiteral("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                     "scrape_configs:\n  - job_name: brelvon\n"
                                     "    authorization:\n      credentials_file: %1\n"
                                     "    static_configs:\n      - targets: ['127.0.0.1:%2']\n")
                              .arg(token)
                              .arg(f.port())
                              .toUtf8(),
                      0600));
    const quint16 port = freePort();
    QVERIFY(port != 0);
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(prometheus, {QStringLiteral("--config.file=") + yml,
                              QStringLiteral("--storage.tsdb.path=") + dir.filePath(QStringLiteral("tsdb")),
                              QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port)});
    QVERIFY2(server.waitForStarted(), qPrintable(server.errorString()));
    const auto stop = qScopeGuard([&] {
        server.terminate(); // its own process id, never a name
        if (!server.waitForFinished(10000))
            server.kill();
    });

    // The target is up, and what inverter 3 sent is stored as it was sent.
    QTRY_VERIFY2_WITH_TIMEOUT(queryValue(port, QStringLiteral("up{job=\"brelvon\"}")) == QLatin1String("1"),
                              server.readAll().constData(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(
            queryValue(port, QStringLiteral("brelvon_inverter_dc_power_watts{slot=\"3\",input=\"1\"}")),
            QStringLiteral("3000"), 30000);
    QCOMPARE(queryValue(port, QStringLiteral("brelvon_inverter_energy_joules_total{inverter=\"Inverter 3\"}")),
             QStringLiteral("10800000000"));
    QCOMPARE(queryValue(port, QStringLiteral("brelvon_link_up{slot=\"7\"}")), QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(TestWebPrometheus)
#include "tst_web_prometheus.moc"
