// Benchmark of the web view. Prints figures and never asserts; not run by
// ctest.
//
//   bench_web [--years Y] [--runs R] [--clients N] [--periods P] [--minutes M]
//
// 1. /api/year on a history of Y years (default 5): a daily and a total
//    energy answer of each of six inverters every day, written through the
//    store; R requests (default 50) of the year before this one over a
//    loopback socket, timed from the request's first byte to the answer's
//    last, p50 / p99 / max; and the read alone (plant::readYear and its
//    JSON, no HTTP) as well.
// 2. The service itself (brelvon-service --headless) twice side by side, in
//    child processes on the product's timings, each against a simulated
//    plant of its own, both with the web view on: one with N clients
//    (default 50) on the live stream, one without. CPU of each process per
//    Auto-Read period over P periods (default 3) after one of warm-up, and
//    the events the clients got.
// 3. The resident memory of the service with the N clients, looked at every
//    10 s for M minutes (default 1; 10 for the long look).

#include "history/historystore.h"
#include "history/historyqueries.h"
#include "history/historylogic.h"
#include "history/pendingbatch.h"
#include "outsiderun.h"
#include "procstats.h"
#include "readings/readingsstream.h"
#include "simplant.h"
#include "web/historyreader.h"
#include "web/webserver.h"

#include "durations.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

void say(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype rank = std::clamp<qsizetype>(qsizetype(std::ceil(p * double(values.size()))) - 1, 0,
                                                 values.size() - 1);
    return values[rank];
}

QString fillYears(const QString &path, int years)
{
    HistoryStore store;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    HistoryStore::Result r = store.open(path, 36500, now);
    if (!r.ok)
        return r.reason;
    const QDate today = QDate::currentDate();
    QDate day = today.addYears(-years);
    std::array<qint32, 7> totals{};
    while (day < today) {
        PendingBatch batch;
        batch.hasNames = true;
        for (int slot : InverterSlot::all())
            batch.names[slot] = QStringLiteral("Inverter %1").arg(slot);
        batch.namesMs = history::localDayStartMs(day);
        const QDate end = std::min(day.addMonths(1), today);
        for (; day < end; day = day.addDays(1)) {
            const qint64 noon = history::localDayStartMs(day) + 12 * 3'600'000;
            for (int slot : InverterSlot::all()) {
                const qint32 wh = 8000 + 6000 * ((day.dayOfYear() * 7 + slot * 13) % 17) / 17;
                totals[size_t(slot)] += wh;
                Reading daily = Reading::energy(slot, ReadingKind::DailyEnergy, wh, {});
                daily.timeMs = noon;
                Reading total = Reading::energy(slot, ReadingKind::TotalEnergy, totals[size_t(slot)], {});
                total.timeMs = noon + 1000;
                batch.add(daily, 1 << 30);
                batch.add(total, 1 << 30);
            }
        }
        r = store.write(batch);
        if (!r.ok)
            return r.reason;
    }
    return {};
}

// One GET over a fresh loopback connection; the milliseconds it took, -1 on failure.
double timedGet(quint16 port, const QByteArray &target, int *status)
{
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray data;
    qint64 length = -1;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        data += socket.readAll();
        const qsizetype head = data.indexOf("\r\n\r\n");
        if (head < 0)
            return;
        if (length < 0) {
            const qsizetype at = data.toLower().indexOf("content-length:");
            length = at < 0 ? 0 : data.mid(at + 15, data.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            *status = data.mid(9, 3).toInt();
        }
        if (data.size() - head - 4 >= length)
            loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return length >= 0 && data.size() > 0 ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

void benchYear(int years, int runs)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    QElapsedTimer fill;
    fill.start();
    const QString error = fillYears(path, years);
    if (!error.isEmpty()) {
        say(QStringLiteral("year: cannot fill the history: ") + error);
        return;
    }
    say(QStringLiteral("year: %1 years filled in %2 s (%3 MiB)")
                .arg(years)
                .arg(double(fill.elapsed()) / 1000.0, 0, 'f', 1)
                .arg(double(QFile(path).size()) / 1048576.0, 0, 'f', 1));
    ReadingsStream stream;
    WebServer::Sources sources;
    sources.readings = &stream;
    sources.historyPath = path;
    WebConfig config;
    config.enabled = true;
    config.port = 0;
    QString problem;
    auto server = WebServer::start(config, sources, problem);
    if (!server) {
        say(QStringLiteral("year: ") + problem);
        return;
    }
    const QByteArray target = "/api/year?year=" + QByteArray::number(QDate::currentDate().year() - 1);
    QList<double> http;
    int status = 0;
    for (int i = 0; i < runs; ++i)
        http << timedGet(server->port(), target, &status);
    QList<double> direct;
    history::HistoryQueries queries(path);
    HistoryReader::Request request;
    request.target = parseTarget(QStringLiteral("/api/year"), QString::fromLatin1(target.mid(10)));
    request.today = QDate::currentDate();
    request.nowMs = QDateTime::currentMSecsSinceEpoch();
    QByteArray body;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        int s = 0;
        body = HistoryReader::answer(queries, request, s);
        direct << double(t.nsecsElapsed()) / 1e6;
    }
    std::printf("\n/api/year on %d years of history (%d runs; status %d, %lld bytes)\n", years, runs, status,
                static_cast<long long>(body.size()));
    std::printf("%-28s %10s %10s %10s\n", "", "p50 ms", "p99 ms", "max ms");
    std::printf("%-28s %10.2f %10.2f %10.2f\n", "HTTP on loopback", percentile(http, 0.5), percentile(http, 0.99),
                percentile(http, 1.0));
    std::printf("%-28s %10.2f %10.2f %10.2f\n", "read and JSON, no HTTP", percentile(direct, 0.5),
                percentile(direct, 0.99), percentile(direct, 1.0));
    std::fflush(stdout);
}

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

struct Side {
    QTemporaryDir dir;
    std::unique_ptr<SimPlant> plant;
    std::unique_ptr<OutsideRun> run;
    quint16 webPort = 0;
};

bool startSide(Side &side, const QString &program)
{
    SimOptions o;
    o.basePort = 0;
    o.startHour = 11; // the inverters feed in: every readout changes
    side.plant = std::make_unique<SimPlant>(o);
    QString error;
    const QString ini = side.dir.filePath(QStringLiteral("param.ini"));
    if (!side.plant->start(&error) || !side.plant->writeIni(ini, &error)) {
        say(QStringLiteral("the simulated plant did not start: ") + error);
        return false;
    }
    side.webPort = freePort();
    QFile f(ini);
    f.open(QIODevice::Append);
    f.write(QStringLiteral("\n[Web]\nEnabled=1\nPort=%1\n").arg(side.webPort).toUtf8());
    f.close();
    side.run = std::make_unique<OutsideRun>(program);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    side.run->start(env, {QStringLiteral("--config"), ini, QStringLiteral("--history"),
                          side.dir.filePath(QStringLiteral("history.sqlite")), QStringLiteral("--headless")});
    return side.run->process.waitForStarted(10000);
}

void benchStream(const QString &program, int clients, int periods, double minutes)
{
    Side quiet, busy;
    if (!startSide(quiet, program) || !startSide(busy, program))
        return;
    const Durations &d = Durations::product();
    const int period = d.autoReadPeriod();
    wait(2000); // the web view listens
    QList<QTcpSocket *> sockets;
    qint64 events = 0;
    for (int i = 0; i < clients; ++i) {
        auto *s = new QTcpSocket(qApp);
        s->connectToHost(QStringLiteral("127.0.0.1"), busy.webPort);
        s->write("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, &events] { events += s->readAll().count("event: now"); });
        sockets << s;
    }
    wait(d.pollTimerInterval + period); // one period of warm-up
    quiet.run->beginMeasuring();
    busy.run->beginMeasuring();
    const qint64 eventsBefore = events;
    QElapsedTimer wall;
    wall.start();
    const qint64 lengthMs = std::max<qint64>(qint64(periods) * period, qint64(minutes * 60000.0));
    QList<qint64> rss;
    while (wall.elapsed() < lengthMs) {
        wait(int(std::min<qint64>(10000, lengthMs - wall.elapsed())));
        rss << sampleProcess(busy.run->process.processId()).rssKiB;
    }
    const double seconds = double(wall.elapsed()) / 1000.0;
    int open = 0;
    for (QTcpSocket *s : sockets)
        open += s->state() == QAbstractSocket::ConnectedState;
    const auto q = quiet.run->finish(period);
    const auto b = busy.run->finish(period);
    const double qp = q.value(QStringLiteral("periods")).toDouble();
    const double bp = b.value(QStringLiteral("periods")).toDouble();
    const double qcpu = qp > 0 ? q.value(QStringLiteral("cpu_ms")).toDouble() / qp : 0;
    const double bcpu = bp > 0 ? b.value(QStringLiteral("cpu_ms")).toDouble() / bp : 0;
    std::printf("\nThe service, Auto-Read period %d ms, %.1f periods measured, side by side\n", period, bp);
    std::printf("%-34s %14s %14s\n", "", "no clients", QStringLiteral("%1 clients").arg(clients).toUtf8().constData());
    std::printf("%-34s %14.1f %14.1f   (ratio %.2f)\n", "CPU ms per Auto-Read period", qcpu, bcpu,
                qcpu > 0 ? bcpu / qcpu : 0);
    std::printf("%-34s %14s %14s\n", "resident KiB at start / end", qPrintable(q.value("rss_start_kib") + " / " + q.value("rss_end_kib")),
                qPrintable(b.value("rss_start_kib") + " / " + b.value("rss_end_kib")));
    std::printf("%-34s %14s %14.2f   (%d of %d streams open at the end)\n", "events per client per second", "-",
                clients > 0 ? double(events - eventsBefore) / clients / seconds : 0, open, clients);
    std::printf("\nMemory of the service with %d stream clients, every 10 s over %.1f min (KiB):\n", clients,
                seconds / 60.0);
    for (qsizetype i = 0; i < rss.size(); ++i)
        std::printf("%s%lld", i ? " " : "  ", static_cast<long long>(rss[i]));
    if (!rss.isEmpty())
        std::printf("\n  first %lld, last %lld, largest %lld\n", static_cast<long long>(rss.first()),
                    static_cast<long long>(rss.last()), static_cast<long long>(*std::max_element(rss.begin(), rss.end())));
    std::fflush(stdout);
    qDeleteAll(sockets);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int years = 5, runs = 50, clients = 50, periods = 3;
    double minutes = 1;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const QString &key = args[i];
        const QString &value = args[i + 1];
        if (key == QLatin1String("--years"))
            years = std::max(1, value.toInt());
        else if (key == QLatin1String("--runs"))
            runs = std::max(1, value.toInt());
        else if (key == QLatin1String("--clients"))
            clients = std::max(0, value.toInt());
        else if (key == QLatin1String("--periods"))
            periods = std::max(1, value.toInt());
        else if (key == QLatin1String("--minutes"))
            minutes = std::max(0.0, value.toDouble());
    }
    benchYear(years, runs);
    benchStream(QStringLiteral(BRELVON_SERVICE_PROGRAM), clients, periods, minutes);
    return 0;
}
