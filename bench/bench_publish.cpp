// Benchmark of publishing: two monitors at the same time, each against a
// simulated plant of its own, one without and one with an [MQTT] section
// (Debian's mosquitto on loopback): side by side in one run. Prints, per mode, the CPU the monitor process
// spends per Auto-Read cycle, the messages and bytes it publishes per cycle,
// and the click latency: from a click on inverter 6's "Daily Energy" button
// (posted into the event loop every 100 ms during a cycle) to the request's
// arrival at a peer inside the monitor process. Figures only; nothing here
// fails on a missed goal. Not run by ctest.
//
//   bench_publish [--quick] [--cycles N]
//
//   --quick     two pairs of runs: 2 measured cycles + 1 with clicks each
//               (about 1.5 minutes)
//   (default)   four pairs: 4 + 1 cycles each (about 5.5 minutes)
//
// CPU time on a machine shared with other work wanders by tens of percent
// from one minute to the next; running both modes at once exposes them to
// the same disturbance. The median pair is shown beside every pair's figure.
//
// Each run is this program started again as "child" in a process of its
// own, so that the CPU measured is the monitor's alone (the plant and the
// broker run elsewhere).

#include "benchchild.h"
#include "procstats.h"

#include "app/tform2.h"
#include "monitor/monitorcore.h"
#include "app/widgets.h"
#include "net/simpletcp.h"
#include "publish/publisher.h"
#include "simplant.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Words = QHash<QString, QString>;

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;
};

// Nearest-rank percentiles of latencies in milliseconds.
Percentiles percentiles(std::vector<double> v)
{
    Percentiles p;
    if (v.empty())
        return p;
    std::sort(v.begin(), v.end());
    const auto rank = [&](double q) { return v[std::max<size_t>(1, size_t(std::ceil(q * v.size()))) - 1]; };
    p.p50 = rank(0.50);
    p.p99 = rank(0.99);
    p.max = v.back();
    return p;
}

qint64 monotonicNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Inverter 6 inside the monitor process, on a thread of its own: records
// when each 8-byte request arrives and answers it with an energy answer.
class ClickPeer {
public:
    ClickPeer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_listener, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ClickPeer()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        const int c = m_connection.exchange(-1);
        if (c >= 0)
            ::shutdown(c, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    std::vector<qint64> arrivals()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrivals;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrivals.clear();
    }
    quint16 port = 0;

private:
    void serve()
    {
        while (!m_stop) {
            const int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            m_connection = c;
            char frame[8];
            int have = 0;
            qint32 wh = 1000;
            for (;;) {
                const ssize_t n = ::recv(c, frame + have, sizeof frame - have, 0);
                if (n <= 0)
                    break;
                have += int(n);
                if (have < 8)
                    continue;
                have = 0;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_arrivals.push_back(monotonicNs());
                }
                char answer[11] = {};
                wh += 7;
                std::memcpy(answer + 5, &wh, 4); // little-endian on this machine
                ::send(c, answer, sizeof answer, MSG_NOSIGNAL);
            }
            m_connection = -1;
            ::close(c);
        }
    }
    int m_listener = -1;
    std::atomic<int> m_connection{-1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<qint64> m_arrivals;
};

// ---------------------------------------------------------------------------
// The monitor side.

int runMonitor(const QStringList &args)
{
    const auto option = [&](const char *name) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
    };
    const QStringList ports = option("--ports").split(u',');
    const int brokerPort = option("--broker-port").toInt();
    const int cycles = option("--cycles").toInt();
    const int clickCycles = option("--click-cycles").toInt();

    ClickPeer peer;
    QTemporaryDir dir;
    QString ini = QStringLiteral("[Hosts]\n");
    for (int slot = 1; slot <= 6; ++slot)
        ini += QStringLiteral("Host%1Name=Inverter %1\nHost%1IP=127.0.0.1\nHost%1Port=%2\n")
                       .arg(slot)
                       .arg(slot == 6 ? QString::number(peer.port) : ports.value(slot - 1));
    ini += QStringLiteral("[Panel]\nPanelIP=127.0.0.1\nPanelPort=%1\n").arg(ports.value(5));
    if (brokerPort > 0)
        ini += QStringLiteral("[MQTT]\nHost=127.0.0.1\nPort=%1\nClientId=brelvon-bench-%2\n").arg(brokerPort).arg(QCoreApplication::applicationPid());
    const QString path = dir.filePath(QStringLiteral("param.ini"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(ini.toUtf8());
    }

    MonitorCore core(path, Durations::product());
    TForm2 form(core);
    const IniFile file = IniFile::fromFile(path);
    std::unique_ptr<MqttPublisher> publisher =
            MqttPublisher::fromIni(file, PlantConfig::read(file), form.core().readings());
    form.show();
    form.core().Timer2Timer(); // the first connection attempt now rather than in 10 s
    const auto ready = [&] {
        for (int slot = 1; slot <= 6; ++slot)
            if (!form.core().TCP(slot)->Connected())
                return false;
        return form.core().TcpPanel()->Connected()
                && (!publisher || (publisher->client().isConnected() && publisher->queue().controlSize() == 0));
    };
    for (int i = 0; i < 200 && !ready(); ++i)
        waitMs(50);
    if (!ready()) {
        emitLine(QStringLiteral("error=not-connected"));
        return 1;
    }
    form.widgets().CB1->setChecked(true); // QuietLog on, as in unattended use
    waitMs(1000);

    // The measured cycles, back to back, without clicks.
    const MqttClient::Stats before = publisher ? publisher->client().stats() : MqttClient::Stats{};
    rusage r0{}, r1{};
    ::getrusage(RUSAGE_SELF, &r0);
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < cycles; ++i)
        form.core().Timer1Timer();
    ::getrusage(RUSAGE_SELF, &r1);
    const qint64 wallMs = wall.elapsed();
    const MqttClient::Stats after = publisher ? publisher->client().stats() : MqttClient::Stats{};

    // Clicks during further cycles.
    waitMs(500);
    peer.clear();
    std::vector<qint64> clicks;
    QAbstractButton *button = form.widgets().slot[6].SBD;
    QTimer clicker;
    clicker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        clicks.push_back(monotonicNs());
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    });
    clicker.start(100);
    for (int i = 0; i < clickCycles; ++i)
        form.core().Timer1Timer();
    clicker.stop();
    waitMs(300);
    const std::vector<qint64> arrivals = peer.arrivals();
    std::vector<double> latencies;
    for (size_t i = 0; i < std::min(clicks.size(), arrivals.size()); ++i)
        latencies.push_back((arrivals[i] - clicks[i]) / 1e6);
    const Percentiles p = percentiles(latencies);

    const auto ms = [](const timeval &a, const timeval &b) {
        return (b.tv_sec - a.tv_sec) * 1000.0 + (b.tv_usec - a.tv_usec) / 1000.0;
    };
    emitLine(QStringLiteral("user_ms=%1 sys_ms=%2 faults=%3 switches=%4")
                     .arg(ms(r0.ru_utime, r1.ru_utime), 0, 'f', 1)
                     .arg(ms(r0.ru_stime, r1.ru_stime), 0, 'f', 1)
                     .arg(r1.ru_minflt - r0.ru_minflt)
                     .arg(r1.ru_nvcsw + r1.ru_nivcsw - r0.ru_nvcsw - r0.ru_nivcsw));
    emitLine(QStringLiteral("cycles=%1 cpu_ms=%2 wall_ms=%3 messages=%4 bytes=%5 dropped=%6 connections=%7")
                     .arg(cycles)
                     .arg(cpuMs(r1) - cpuMs(r0), 0, 'f', 1)
                     .arg(wallMs)
                     .arg(after.messages - before.messages)
                     .arg(after.bytes - before.bytes)
                     .arg(publisher ? publisher->dropped() : 0)
                     .arg(after.connections));
    emitLine(QStringLiteral("clicks=%1 frames=%2 p50=%3 p99=%4 max=%5")
                     .arg(clicks.size())
                     .arg(arrivals.size())
                     .arg(p.p50, 0, 'f', 3)
                     .arg(p.p99, 0, 'f', 3)
                     .arg(p.max, 0, 'f', 3));
    publisher.reset();
    form.close();
    return 0;
}

// ---------------------------------------------------------------------------
// The driver.

void say(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

Words wordsOf(QProcess &child)
{
    Words words;
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(5000);
        words[QStringLiteral("error")] = QStringLiteral("timed out");
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n'))
        for (const QByteArray &word : line.split(' ')) {
            const qsizetype eq = word.indexOf('=');
            if (eq > 0)
                words[QString::fromUtf8(word.left(eq))] = QString::fromUtf8(word.mid(eq + 1));
        }
    if (words.contains(QStringLiteral("error")))
        say(QStringLiteral("child: %1\n%2").arg(words.value(QStringLiteral("error")),
                                                QString::fromLocal8Bit(child.readAllStandardError())));
    return words;
}

// Runs this program as "child" once per argument list, all at the same
// time, while the event loop (and so the simulated plants) goes on.
QList<Words> runChildren(const QList<QStringList> &argLists, int timeoutMs)
{
    std::vector<std::unique_ptr<QProcess>> children;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QStringList &args : argLists) {
        children.push_back(std::make_unique<QProcess>());
        children.back()->setProcessEnvironment(env);
        children.back()->start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("child")} + args);
    }
    QElapsedTimer clock;
    clock.start();
    const auto running = [&] {
        for (const auto &c : children)
            if (c->state() != QProcess::NotRunning)
                return true;
        return false;
    };
    while (running() && clock.elapsed() < timeoutMs)
        waitMs(100);
    QList<Words> out;
    for (const auto &c : children)
        out << wordsOf(*c);
    return out;
}

// mosquitto on a free loopback port, anonymous, stopped by its pid.
class Broker {
public:
    bool start()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        QByteArray conf = "listener " + QByteArray::number(port) + " 127.0.0.1\nallow_anonymous true\n";
        if (const passwd *pw = ::getpwuid(::getuid()))
            conf += QByteArray("user ") + pw->pw_name + '\n';
        QFile f(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!f.open(QIODevice::WriteOnly) || f.write(conf) != conf.size())
            return false;
        f.close();
        m_process.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), f.fileName()});
        if (!m_process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            if (s.waitForConnected(200))
                return true;
            waitMs(50);
        }
        return false;
    }
    ~Broker()
    {
        if (m_process.state() == QProcess::Running) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }
    quint16 port = 0;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

struct Mode {
    QList<Words> runs;
    QList<double> values(const char *key, bool perCycle) const
    {
        QList<double> out;
        for (const Words &w : runs) {
            const double cycles = w.value(QStringLiteral("cycles")).toDouble();
            out << (perCycle ? w.value(QLatin1String(key)).toDouble() / qMax(1.0, cycles)
                             : w.value(QLatin1String(key)).toDouble());
        }
        return out;
    }
    double median(const char *key, bool perCycle = true) const
    {
        QList<double> v = values(key, perCycle);
        if (v.isEmpty())
            return 0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    double worst(const char *key) const
    {
        const QList<double> v = values(key, false);
        return v.isEmpty() ? 0 : *std::max_element(v.begin(), v.end());
    }
    QString each(const char *key, int decimals = 1) const
    {
        QStringList out;
        for (double v : values(key, true))
            out << QString::number(v, 'f', decimals);
        return out.join(QStringLiteral(" "));
    }
};

int runDriver(const QStringList &args)
{
    const bool quick = args.contains(QStringLiteral("--quick"));
    const qsizetype ci = args.indexOf(QStringLiteral("--cycles"));
    const int cycles = ci >= 0 && ci + 1 < args.size() ? args.at(ci + 1).toInt() : (quick ? 2 : 4);
    const int clickCycles = 1;
    const int rounds = quick ? 2 : 4;

    SimOptions options;
    options.basePort = 0;
    options.startHour = 11; // the inverters feed in: every value moves
    SimPlant plantOff(options), plantOn(options);
    QString error;
    if (!plantOff.start(&error) || !plantOn.start(&error)) {
        say(QStringLiteral("the simulated plant did not start: ") + error);
        return 1;
    }
    Broker broker;
    if (!broker.start()) {
        say(QStringLiteral("mosquitto did not start (apt-get install mosquitto)"));
        return 1;
    }
    const auto portsOf = [](const SimPlant &plant) {
        QStringList ports;
        for (int slot = 1; slot <= 5; ++slot)
            ports << QString::number(plant.inverterPort(slot));
        ports << QString::number(plant.panelPort());
        return ports.join(u',');
    };
    const auto argsFor = [&](const SimPlant &plant, quint16 brokerPort) {
        return QStringList{QStringLiteral("--ports"), portsOf(plant), QStringLiteral("--broker-port"),
                           QString::number(brokerPort), QStringLiteral("--cycles"), QString::number(cycles),
                           QStringLiteral("--click-cycles"), QString::number(clickCycles)};
    };

    Mode off, on;
    const int timeout = (cycles + clickCycles) * 30000 + 60000;
    for (int round = 0; round < rounds; ++round) {
        say(QStringLiteral("== pair %1 of %2: publishing off and on at once, %3 + %4 cycles each")
                    .arg(round + 1)
                    .arg(rounds)
                    .arg(cycles)
                    .arg(clickCycles));
        const QList<Words> w = runChildren({argsFor(plantOff, 0), argsFor(plantOn, broker.port)}, timeout);
        if (!w[0].contains(QStringLiteral("error")) && !w[1].contains(QStringLiteral("error"))) {
            off.runs << w[0];
            on.runs << w[1];
        }
    }

    const double cpuOff = off.median("cpu_ms"), cpuOn = on.median("cpu_ms");
    QList<double> changes;
    for (qsizetype i = 0; i < off.runs.size(); ++i) {
        const double a = off.values("cpu_ms", true).at(i), b = on.values("cpu_ms", true).at(i);
        changes << (a > 0 ? (b - a) / a * 100 : 0);
    }
    std::sort(changes.begin(), changes.end());
    const auto row = [](const QString &label, const QString &a, const QString &b, const QString &note = {}) {
        std::printf("%-34s %12s %12s   %s\n", qPrintable(label), qPrintable(a), qPrintable(b), qPrintable(note));
    };
    QFile loadFile(QStringLiteral("/proc/loadavg"));
    const QString load = loadFile.open(QIODevice::ReadOnly)
            ? QString::fromLatin1(loadFile.readAll().split(' ').mid(0, 3).join(' '))
            : QStringLiteral("?");
    std::printf("\nPublishing benchmark: %d pair(s) of runs at once, %d measured Auto-Read cycles each "
                "(product timing), load %s\n",
                rounds, cycles, qPrintable(load));
    row(QString(), QStringLiteral("off"), QStringLiteral("on"), QStringLiteral("(medians; each pair)"));
    const double change = cpuOff > 0 ? (cpuOn - cpuOff) / cpuOff * 100 : 0;
    QStringList pairChanges;
    for (double c : changes)
        pairChanges << QStringLiteral("%1%2").arg(c >= 0 ? "+" : "").arg(c, 0, 'f', 1);
    row(QStringLiteral("CPU per cycle (ms)"), QString::number(cpuOff, 'f', 1), QString::number(cpuOn, 'f', 1),
        QStringLiteral("%1%2 % (goal: at most +15 %); off: %3; on: %4; pairs: %5 %")
                .arg(change >= 0 ? "+" : "")
                .arg(change, 0, 'f', 1)
                .arg(off.each("cpu_ms"), on.each("cpu_ms"), pairChanges.join(u' ')));
    row(QStringLiteral("  of it user / system (ms)"),
        QStringLiteral("%1 / %2").arg(off.median("user_ms"), 0, 'f', 1).arg(off.median("sys_ms"), 0, 'f', 1),
        QStringLiteral("%1 / %2").arg(on.median("user_ms"), 0, 'f', 1).arg(on.median("sys_ms"), 0, 'f', 1));
    const double messages = on.median("messages");
    row(QStringLiteral("messages per cycle"), QStringLiteral("0"), QString::number(messages, 'f', 0));
    row(QStringLiteral("bytes per cycle (topic + payload)"), QStringLiteral("0"),
        QString::number(on.median("bytes"), 'f', 0));
    if (messages > 0)
        row(QStringLiteral("CPU per message (us)"), QString(), QString::number((cpuOn - cpuOff) * 1000 / messages, 'f', 1),
            QStringLiteral("(difference of the medians)"));
    row(QStringLiteral("live values dropped"), QStringLiteral("0"), QString::number(on.worst("dropped"), 'f', 0));
    row(QStringLiteral("page faults per cycle"), QString::number(off.median("faults"), 'f', 0),
        QString::number(on.median("faults"), 'f', 0));
    row(QStringLiteral("context switches per cycle"), QString::number(off.median("switches"), 'f', 0),
        QString::number(on.median("switches"), 'f', 0));
    for (const char *key : {"p50", "p99", "max"})
        row(QStringLiteral("click -> frame %1 (ms)").arg(QLatin1String(key)), QString::number(off.median(key, false), 'f', 2),
            QString::number(on.median(key, false), 'f', 2),
            QStringLiteral("%1off: %2; on: %3")
                    .arg(QLatin1String(key) == QLatin1String("p99") ? QStringLiteral("(goal: at most 5 ms) ") : QString())
                    .arg(off.values(key, false).isEmpty() ? QString() : [&] {
                        QStringList v;
                        for (double x : off.values(key, false))
                            v << QString::number(x, 'f', 2);
                        return v.join(u' ');
                    }())
                    .arg([&] {
                        QStringList v;
                        for (double x : on.values(key, false))
                            v << QString::number(x, 'f', 2);
                        return v.join(u' ');
                    }()));
    row(QStringLiteral("clicks / frames (worst run)"),
        QStringLiteral("%1 / %2").arg(off.worst("clicks")).arg(off.worst("frames")),
        QStringLiteral("%1 / %2").arg(on.worst("clicks")).arg(on.worst("frames")));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "child") == 0) {
        QApplication app(argc, argv);
        prepareApplication();
        QStringList args;
        for (int i = 2; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return runMonitor(args);
    }
    QCoreApplication app(argc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::printf("bench_publish [--quick] [--cycles N]\n");
        return 0;
    }
    return runDriver(args);
}
