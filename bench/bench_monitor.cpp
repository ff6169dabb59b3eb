// Benchmark of the monitor against the simulated plant. Prints figures and
// never asserts; not run by ctest. See `bench_monitor help` and
// bench/run-bench.sh.
//
// The monitor window always runs in a child process (this program started
// again with the hidden sub-command "monitor-child"), so that the CPU time,
// memory and descriptors measured are the monitor's alone; the simulated
// plant and the small fault peers run in the parent.

#include "benchanswers.h"
#include "monitorreport.h"
#include "benchchild.h"
#include "benchpeers.h"
#include "outsiderun.h"
#include "plainpoller.h"
#include "procstats.h"

#include "simplant.h"

#include "app/windowsystem.h"
#include "durations.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <memory>
#include <optional>

namespace {

// ---------------------------------------------------------------------------
// The fault cases; each misbehaviour is given to inverter 1, the first one
// an Auto-Read cycle asks, while inverters 2..6 and the panel behave.

enum class Peer { None, MidAnswerClose, Drip, Garbage1MiB, AcceptClose, Stalled, BadHost };

struct FaultCase {
    const char *name;
    const char *label;
    const char *simFault; // the simulated inverter's mode, or nullptr
    Peer peer;
    bool exhaustFds;
};

const FaultCase kCases[] = {
    {"none", "Auto-Read cycle, no fault", nullptr, Peer::None, false},
    {"refuse", "refused (sim refuse)", "refuse", Peer::None, false},
    {"silent", "accepted then silent (sim silent)", "silent", Peer::None, false},
    {"close", "graceful close 1 s after accept (sim close:1)", "close:1", Peer::None, false},
    {"reset", "reset 1 s after accept (sim reset:1)", "reset:1", Peer::None, false},
    {"midclose", "peer closes in the middle of an answer", nullptr, Peer::MidAnswerClose, false},
    {"drip", "answers dripped, 1 byte per 5 ms", nullptr, Peer::Drip, false},
    {"split", "answers in two parts 100 ms apart (sim split:100)", "split:100", Peer::None, false},
    {"late", "answers 1.5 s late (sim late:1500)", "late:1500", Peer::None, false},
    {"coalesce", "two answers coalesced (sim coalesce)", "coalesce", Peer::None, false},
    {"garbage", "garbage answers of 1..120 bytes (sim garbage)", "garbage", Peer::None, false},
    {"garbage1m", "1 MiB of garbage for every request", nullptr, Peer::Garbage1MiB, false},
    {"flood", "unasked stream of 1 MiB/s (sim flood:1024)", "flood:1024", Peer::None, false},
    {"blob", "200-byte blob every second (sim blob:1)", "blob:1", Peer::None, false},
    {"badhost", "unresolvable host (invalid name, no lookup)", nullptr, Peer::BadHost, false},
    {"acceptclose", "accept-and-close repeatedly", nullptr, Peer::AcceptClose, false},
    {"stalled", "connection attempt that never completes", nullptr, Peer::Stalled, false},
    {"fdexhaust", "descriptors exhausted (sim close:1 forces reconnects)", "close:1", Peer::None, true},
};

constexpr int QuickLatencyWindowMs = 3500; // inverter 1's part of a cycle, with its panel update

void say(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

// Where a child runs: Qt's offscreen platform, or the X display given
// (xcb, as an operator sees it), optionally under a tool such as valgrind.
struct ChildRun {
    QString display;      // empty: offscreen
    QStringList launcher; // e.g. valgrind and its options; empty: run directly
};

// The environment of a process whose window runs where `run` says.
QProcessEnvironment windowEnvironment(const ChildRun &run)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (run.display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), run.display);
    }
    return env;
}

// Starts this program as "monitor-child" with args; the event loop (and so
// the simulated plant) goes on while it runs.
std::unique_ptr<QProcess> startChild(const QStringList &args, const ChildRun &run = {})
{
    auto child = std::make_unique<QProcess>();
    child->setProcessEnvironment(windowEnvironment(run));
    QStringList all = QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("monitor-child")} + args;
    if (!run.launcher.isEmpty())
        all = run.launcher + all;
    child->start(all.first(), all.mid(1));
    return child;
}

// Waits up to timeoutMs for the child (the event loop goes on) and returns
// the key=value words it printed.
Words finishChild(QProcess &child, int timeoutMs)
{
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (child.state() != QProcess::NotRunning)
        loop.exec();
    Words words;
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(5000);
        words[QStringLiteral("error")] = QStringLiteral("timed out");
    } else if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        words[QStringLiteral("error")] = QStringLiteral("child failed");
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        for (const QByteArray &word : line.split(' ')) {
            const qsizetype eq = word.indexOf('=');
            if (eq > 0)
                words[QString::fromUtf8(word.left(eq))] = QString::fromUtf8(word.mid(eq + 1));
        }
    }
    if (words.contains(QStringLiteral("error")))
        say(QStringLiteral("monitor child: %1\n%2").arg(words[QStringLiteral("error")],
                                                          QString::fromLocal8Bit(child.readAllStandardError())));
    return words;
}

Words runChild(const QStringList &args, int timeoutMs, const ChildRun &run = {})
{
    std::unique_ptr<QProcess> child = startChild(args, run);
    return finishChild(*child, timeoutMs);
}

// param.ini for the monitor: host and port per inverter slot 1..6, then the panel.
QString writeIni(const QTemporaryDir &dir, const std::array<QString, 7> &hosts, const std::array<quint16, 7> &ports,
                 quint16 panelPort)
{
    QString ini = QStringLiteral("[Hosts]\n");
    for (int slot = 1; slot <= 6; ++slot)
        ini += QStringLiteral("Host%1Name=Inverter %1\nHost%1IP=%2\nHost%1Port=%3\n").arg(slot).arg(hosts[slot]).arg(ports[slot]);
    ini += QStringLiteral("[Panel]\nPanelIP=127.0.0.1\nPanelPort=%1\n").arg(panelPort);
    const QString path = dir.filePath(QStringLiteral("param.ini"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(ini.toUtf8());
    return path;
}

std::unique_ptr<SimPlant> startPlant(const std::array<const char *, 7> &faults)
{
    SimOptions options;
    options.basePort = 0;  // free ports of the kernel's choice
    options.startHour = 11; // the inverters feed in: every readout changes
    for (int slot = 1; slot <= 6; ++slot) {
        if (faults[slot]) {
            QString error;
            options.faults[slot] = *FaultMode::parse(QString::fromLatin1(faults[slot]), &error);
        }
    }
    auto plant = std::make_unique<SimPlant>(options);
    QString error;
    if (!plant->start(&error)) {
        say(QStringLiteral("the simulated plant did not start: ") + error);
        return nullptr;
    }
    return plant;
}

LatencyRow runLatencyCase(const FaultCase &c, bool quick)
{
    LatencyRow row;
    row.label = QLatin1String(c.label);
    std::array<const char *, 7> faults{};
    faults[1] = c.simFault;
    std::unique_ptr<SimPlant> plant = startPlant(faults);
    if (!plant)
        return row;
    std::array<QString, 7> hosts;
    std::array<quint16, 7> ports{};
    for (int slot = 1; slot <= 6; ++slot) {
        hosts[slot] = QStringLiteral("127.0.0.1");
        ports[slot] = plant->inverterPort(slot);
    }
    std::unique_ptr<ScriptedPeer> peer;
    StalledListener stalled;
    switch (c.peer) {
    case Peer::MidAnswerClose: peer = std::make_unique<ScriptedPeer>(ScriptedPeer::Kind::MidAnswerClose); break;
    case Peer::Drip: peer = std::make_unique<ScriptedPeer>(ScriptedPeer::Kind::Drip); break;
    case Peer::Garbage1MiB: peer = std::make_unique<ScriptedPeer>(ScriptedPeer::Kind::Garbage1MiB); break;
    case Peer::AcceptClose: peer = std::make_unique<ScriptedPeer>(ScriptedPeer::Kind::AcceptClose); break;
    case Peer::Stalled:
        if (!stalled.start())
            row.label += QStringLiteral(" [stall not achieved]");
        ports[1] = stalled.port();
        break;
    case Peer::BadHost: hosts[1] = QStringLiteral("no..such-host"); break;
    case Peer::None: break;
    }
    if (peer)
        ports[1] = peer->port();
    QTemporaryDir dir;
    const QString ini = writeIni(dir, hosts, ports, plant->panelPort());
    QStringList args{QStringLiteral("--mode"), QStringLiteral("latency"), QStringLiteral("--ini"), ini,
                     QStringLiteral("--window-ms"), QString::number(quick ? QuickLatencyWindowMs : 0)};
    if (c.exhaustFds)
        args << QStringLiteral("--exhaust-fds");
    row.w = runChild(args, quick ? 30000 : 150000);
    const double p99 = row.w.value(QStringLiteral("p99"), QStringLiteral("1e9")).toDouble();
    const double max = row.w.value(QStringLiteral("max"), QStringLiteral("1e9")).toDouble();
    row.ok = p99 <= GoalP99 && max <= GoalMax;
    return row;
}

// With every peer down, Auto-Read off is the night as the monitor starts it;
// ticked, its cycles' pauses still wake the monitor. The night is measured
// once the start is over: the first minute costs more than a later one
// (Qt's pooled threads end then, and some paths run for the first time).
constexpr int NightSettleMs = 45000;

CpuRow runCpuCase(bool peersDown, bool autoRead, int windowMs, const ChildRun &run)
{
    CpuRow row;
    row.goalPercent = peersDown ? 0.02 : 0.5;
    row.label = peersDown ? QStringLiteral("every peer down (refused), Auto-Read %1").arg(autoRead ? "on" : "off")
                          : QStringLiteral("Auto-Read on, plant and panel up");
    std::unique_ptr<SimPlant> plant = startPlant({});
    if (!plant)
        return row;
    std::array<QString, 7> hosts;
    std::array<quint16, 7> ports{};
    for (int slot = 1; slot <= 6; ++slot) {
        hosts[slot] = QStringLiteral("127.0.0.1");
        ports[slot] = peersDown ? closedPort() : plant->inverterPort(slot);
    }
    const quint16 panel = peersDown ? closedPort() : plant->panelPort();
    if (peersDown)
        plant.reset();
    QTemporaryDir dir;
    const QString ini = writeIni(dir, hosts, ports, panel);
    QStringList args{QStringLiteral("--mode"), QStringLiteral("cpu"), QStringLiteral("--ini"), ini,
                     QStringLiteral("--window-ms"), QString::number(windowMs)};
    if (!autoRead)
        args << QStringLiteral("--no-auto-read");
    const int settleMs = peersDown ? NightSettleMs : 0;
    args << QStringLiteral("--settle-ms") << QString::number(settleMs);
    row.w = runChild(args, settleMs + windowMs + 60000, run);
    const double cpu = row.w.value(QStringLiteral("cpu_ms"), QStringLiteral("1e9")).toDouble();
    const double wall = row.w.value(QStringLiteral("wall_ms"), QStringLiteral("1")).toDouble();
    row.ok = cpu / wall * 100.0 <= row.goalPercent;
    return row;
}

// Side by side, each against a simulated plant of its own: the monitor
// window (this program's child), the plain poller, the plain scripted
// poller (python3, when there is one) and the real program with Auto-Read
// on and its history recording, measured from outside as anyone would
// measure it. Then, if asked, the monitor once more under callgrind for the
// instructions of one whole cycle.
CycleComparison runCycleComparison(int cycles, int warmup, const ChildRun &run, const QString &callgrindFile)
{
    CycleComparison c;
    constexpr int Runs = 5;
    std::unique_ptr<SimPlant> plants[Runs];
    QTemporaryDir dirs[Runs];
    QString inis[Runs];
    for (int i = 0; i < Runs; ++i) {
        plants[i] = startPlant({});
        if (!plants[i])
            return c;
        std::array<QString, 7> hosts;
        std::array<quint16, 7> ports{};
        for (int slot = 1; slot <= 6; ++slot) {
            hosts[slot] = QStringLiteral("127.0.0.1");
            ports[slot] = plants[i]->inverterPort(slot);
        }
        inis[i] = writeIni(dirs[i], hosts, ports, plants[i]->panelPort());
    }
    const QStringList counts{QStringLiteral("--cycles"), QString::number(cycles), QStringLiteral("--warmup"),
                             QString::number(warmup)};
    const int timeoutMs = (cycles + warmup) * 45000 + 60000;
    auto monitor = startChild(QStringList{QStringLiteral("--mode"), QStringLiteral("cycle"), QStringLiteral("--ini"),
                                          inis[0]} + counts, run);
    auto poller = startChild(QStringList{QStringLiteral("--mode"), QStringLiteral("poller"), QStringLiteral("--ini"),
                                         inis[1]} + counts);
    std::unique_ptr<QProcess> script;
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!python.isEmpty()) {
        script = std::make_unique<QProcess>();
        script->start(python, {QStringLiteral(BRELVON_SCRIPTED_POLLER), inis[2], QString::number(cycles),
                               QString::number(warmup)});
    }
    // The real program twice, with its window and as the service runs it
    // (--headless: no window, no display), both recording their history.
    OutsideRun program(QStringLiteral(BRELVON_PROGRAM)), headless(QStringLiteral(BRELVON_PROGRAM));
    program.start(windowEnvironment(run), {QStringLiteral("--config"), inis[3], QStringLiteral("--history"),
                                           dirs[3].filePath(QStringLiteral("history.sqlite")),
                                           QStringLiteral("--auto-read")});
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    noDisplay.remove(QStringLiteral("DISPLAY"));
    noDisplay.remove(QStringLiteral("QT_QPA_PLATFORM"));
    headless.start(noDisplay, {QStringLiteral("--config"), inis[4], QStringLiteral("--history"),
                               dirs[4].filePath(QStringLiteral("history.sqlite")), QStringLiteral("--headless")});
    // Measured from outside over the periods after the warm-up: the first
    // cycle starts one interval after the program does.
    const Durations &d = Durations::product();
    QTimer::singleShot(d.pollTimerInterval + warmup * d.autoReadPeriod() - 2500, &program.process, [&] {
        program.beginMeasuring();
        headless.beginMeasuring();
    });

    c.monitor = finishChild(*monitor, timeoutMs);
    c.poller = finishChild(*poller, timeoutMs);
    if (script)
        c.script = finishChild(*script, timeoutMs);
    else
        c.script[QStringLiteral("error")] = QStringLiteral("python3 not found");
    // Whole periods of the same length as the plain poller's.
    const double period = c.poller.value(QStringLiteral("wall_ms")).toDouble() / cycles;
    c.program = program.finish(period);
    c.headless = headless.finish(period);
    c.headless[QStringLiteral("platform_plugin")] = headless.platformPlugin;

    if (callgrindFile.isEmpty())
        return c;
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (valgrind.isEmpty()) {
        c.callgrindNote = QStringLiteral("valgrind not found: no instruction count");
        return c;
    }
    const QFileInfo base(callgrindFile);
    for (const QFileInfo &old : base.dir().entryInfoList({base.fileName() + QStringLiteral("*")}, QDir::Files))
        QFile::remove(old.filePath());
    say(QStringLiteral("cycle: one more under callgrind ..."));
    ChildRun traced = run;
    traced.launcher = QStringList{valgrind, QStringLiteral("--tool=callgrind"), QStringLiteral("--instr-atstart=no"),
                                  QStringLiteral("--collect-atstart=no"),
                                  QStringLiteral("--callgrind-out-file=") + callgrindFile};
    const Words w = runChild({QStringLiteral("--mode"), QStringLiteral("cycle"), QStringLiteral("--ini"), inis[0],
                              QStringLiteral("--cycles"), QStringLiteral("1"), QStringLiteral("--warmup"),
                              QStringLiteral("1"), QStringLiteral("--callgrind")},
                             240000, traced);
    c.instructions = readCallgrindCycles(callgrindFile);
    if (c.instructions.isEmpty())
        c.callgrindNote = QStringLiteral("no cycle dump found at ") + callgrindFile;
    return c;
}

Words runSoak(int cycles, int warmup)
{
    // Every way to fail at once, one per inverter slot.
    std::array<const char *, 7> faults{};
    faults[4] = "close:0.05";
    faults[5] = "reset:0.05";
    std::unique_ptr<SimPlant> plant = startPlant(faults);
    if (!plant)
        return {{QStringLiteral("error"), QStringLiteral("no plant")}};
    ScriptedPeer acceptClose(ScriptedPeer::Kind::AcceptClose);
    ScriptedPeer acceptReset(ScriptedPeer::Kind::AcceptReset);
    StalledListener stalled;
    stalled.start();
    std::array<QString, 7> hosts;
    hosts.fill(QStringLiteral("127.0.0.1"));
    const std::array<quint16, 7> ports{0, closedPort(), acceptClose.port(), acceptReset.port(),
                                       plant->inverterPort(4), plant->inverterPort(5), stalled.port()};
    QTemporaryDir dir;
    const QString ini = writeIni(dir, hosts, ports, plant->panelPort());
    return runChild({QStringLiteral("--mode"), QStringLiteral("soak"), QStringLiteral("--ini"), ini,
                     QStringLiteral("--cycles"), QString::number(cycles), QStringLiteral("--warmup"),
                     QString::number(warmup)},
                    900000);
}

// ---------------------------------------------------------------------------
// Command line

QString option(const QStringList &args, const QString &name, const QString &fallback = {})
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

void help()
{
    std::printf(
        "usage: bench_monitor COMMAND [options]\n"
        "  latency [--fault NAME|all] [--quick]   probe-timer lateness during an Auto-Read cycle / a fault\n"
        "  cycle [--quick] [--cycles N] [--warmup N] [--callgrind-cycle FILE] [--display :N]\n"
        "                                         whole Auto-Read periods: the monitor's CPU, wakeups and memory\n"
        "                                         beside a plain poller's, the instructions of one cycle under\n"
        "                                         callgrind, then the CPU with every peer down (Auto-Read off, on)\n"
        "  cpu [--minutes M] [--case autoread|down|both]\n"
        "                                         CPU of the monitor process per minute\n"
        "  soak [--cycles N] [--warmup N]         RSS and descriptors around N connect/fail/reconnect cycles\n"
        "  memory [--minutes M] [--quick]         resident memory of brelvon --headless against the simulated\n"
        "                                         plant, looked at every minute (60 min; --quick 5)\n"
        "  answers [--count N]                    runs N answers of each kind through the window's handler;\n"
        "                                         run it under valgrind --tool=callgrind --collect-atstart=no\n"
        "                                         --instr-atstart=no (see run-bench.sh); prints ns otherwise\n"
        "  callgrind-report FILE                  instructions per answer from the dump parts FILE, FILE.1, ...\n"
        "  all [--quick] [--cpu-minutes M] [--callgrind FILE] [--callgrind-cycle FILE] [--soak-cycles N]\n"
        "                                         everything, then the table\n"
        "  --display :N runs the window of the cycle and CPU cases on that X display (xcb) instead of offscreen\n"
        "fault names:");
    for (const FaultCase &c : kCases)
        std::printf(" %s", c.name);
    std::printf("\n");
}

int runDriver(const QString &command, const QStringList &args)
{
    Results r;
    r.loadStart = loadAverage();
    const bool quick = args.contains(QStringLiteral("--quick"));
    const bool all = command == QLatin1String("all");
    ChildRun run; // the window's platform for the cycle and CPU cases
    run.display = option(args, QStringLiteral("--display"));

    if (all || command == QLatin1String("cycle")) {
        const int cycles = option(args, QStringLiteral("--cycles"), quick ? QStringLiteral("1") : QStringLiteral("3")).toInt();
        const int warmup = option(args, QStringLiteral("--warmup"), QStringLiteral("1")).toInt();
        say(QStringLiteral("cycle: monitor and plain poller side by side, %1 + %2 periods ...").arg(warmup).arg(cycles));
        r.cycles = runCycleComparison(cycles, warmup, run, option(args, QStringLiteral("--callgrind-cycle")));
    }
    if (all || command == QLatin1String("latency")) {
        const QString fault = option(args, QStringLiteral("--fault"), QStringLiteral("all"));
        for (const FaultCase &c : kCases) {
            if (fault != QLatin1String("all") && fault != QLatin1String(c.name))
                continue;
            say(QStringLiteral("latency: %1 ...").arg(QLatin1String(c.name)));
            r.latency.append(runLatencyCase(c, quick));
        }
        if (r.latency.isEmpty()) {
            help();
            return 2;
        }
    }
    if (all || command == QLatin1String("cpu") || command == QLatin1String("cycle")) {
        const double minutes = option(args, all ? QStringLiteral("--cpu-minutes") : QStringLiteral("--minutes"),
                                      QStringLiteral("1")).toDouble();
        // Quick: about one period of Auto-Read (10 s wait + a cycle of about
        // 17 s), and two connection ticks and a cycle with every peer down.
        const int autoMs = quick ? 30000 : int(minutes * 60000);
        const int downMs = quick ? 23000 : int(minutes * 60000);
        const QString which = command == QLatin1String("cycle")
            ? QStringLiteral("down") // beside the cycles: the all-down figure
            : option(args, QStringLiteral("--case"), QStringLiteral("both"));
        if (which != QLatin1String("down")) {
            say(QStringLiteral("cpu: Auto-Read on, %1 s ...").arg(autoMs / 1000));
            r.cpu.append(runCpuCase(false, true, autoMs, run));
        }
        if (which != QLatin1String("autoread")) {
            for (const bool autoRead : {false, true}) {
                say(QStringLiteral("cpu: every peer down, Auto-Read %1, %2 s ...")
                            .arg(autoRead ? "on" : "off")
                            .arg(downMs / 1000));
                r.cpu.append(runCpuCase(true, autoRead, downMs, run));
            }
        }
    }
    if (command == QLatin1String("memory")) {
        const double minutes = option(args, QStringLiteral("--minutes"), quick ? QStringLiteral("5") : QStringLiteral("60")).toDouble();
        say(QStringLiteral("memory: brelvon --headless against the simulated plant, %1 min ...").arg(minutes));
        r.memory = runHeadlessMemory(QStringLiteral(BRELVON_PROGRAM), minutes);
    }
    if (all || command == QLatin1String("soak")) {
        const int cycles = option(args, all ? QStringLiteral("--soak-cycles") : QStringLiteral("--cycles"),
                                  QStringLiteral("10000")).toInt();
        const int warmup = option(args, QStringLiteral("--warmup"), QStringLiteral("500")).toInt();
        say(QStringLiteral("soak: %1 cycles ...").arg(cycles));
        r.soak = runSoak(cycles, warmup);
    }
    const QString callgrindFile = option(args, QStringLiteral("--callgrind"));
    if (!callgrindFile.isEmpty()) {
        r.answers = readCallgrindParts(callgrindFile);
        if (r.answers.isEmpty())
            r.callgrindNote = QStringLiteral("no callgrind dump parts found at ") + callgrindFile;
        else
            r.callgrindNote = QStringLiteral("%1 answers per kind and part; handler = TCPDataAvailable (decode, "
                                             "readouts, totals; for total energy also the three panel sends and "
                                             "the event passes of their pauses, idle time left out); repaint = the "
                                             "event pass after it; whole path = socket readable -> link -> handler "
                                             "-> repaint")
                                  .arg(r.answers.first().count);
    } else {
        r.callgrindNote = QStringLiteral("not measured in this run: see run-bench.sh (valgrind --tool=callgrind "
                                         "bench_monitor answers, then --callgrind FILE)");
    }
    printFinalTable(r, quick);
    return 0;
}

int runChildCommand(int argc, char **argv)
{
    const bool poller = argc > 3 && std::strcmp(argv[2], "--mode") == 0 && std::strcmp(argv[3], "poller") == 0;
    std::unique_ptr<QCoreApplication> app;
    if (poller) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        preferX11TransfersWithoutSharedMemory(); // as the program does
        app = std::make_unique<QApplication>(argc, argv);
    }
    const QStringList args = QCoreApplication::arguments();
    ChildOptions o;
    o.mode = option(args, QStringLiteral("--mode"));
    o.ini = option(args, QStringLiteral("--ini"));
    o.windowMs = option(args, QStringLiteral("--window-ms"), QStringLiteral("0")).toInt();
    o.exhaustFds = args.contains(QStringLiteral("--exhaust-fds"));
    o.cycles = option(args, QStringLiteral("--cycles"), QStringLiteral("10000")).toInt();
    o.warmup = option(args, QStringLiteral("--warmup"), QStringLiteral("500")).toInt();
    o.callgrind = args.contains(QStringLiteral("--callgrind"));
    o.autoRead = !args.contains(QStringLiteral("--no-auto-read"));
    o.settleMs = option(args, QStringLiteral("--settle-ms"), QStringLiteral("0")).toInt();
    if (poller)
        return runPlainPoller(o);
    prepareApplication();
    if (o.mode == QLatin1String("cycle"))
        return runMonitorCycles(o);
    if (o.mode == QLatin1String("soak"))
        return runMonitorSoak(o);
    return runMonitorLatencyOrCpu(o);
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray command = argc > 1 ? QByteArray(argv[1]) : QByteArray("help");
    if (command == "monitor-child")
        return runChildCommand(argc, argv);
    if (command == "answers") {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return runAnswers(option(app.arguments(), QStringLiteral("--count"), QStringLiteral("200")).toInt());
    }
    if (command == "callgrind-report") {
        if (argc < 3) {
            help();
            return 2;
        }
        Results r;
        r.answers = readCallgrindParts(QString::fromLocal8Bit(argv[2]));
        printAnswers(r.answers, r.answers.isEmpty() ? QStringLiteral("no dump parts found") : QString());
        return 0;
    }
    if (command == "latency" || command == "cpu" || command == "soak" || command == "cycle" || command == "memory"
        || command == "all") {
        QCoreApplication app(argc, argv);
        return runDriver(QString::fromLatin1(command), app.arguments());
    }
    help();
    return command == "help" || command == "--help" ? 0 : 2;
}
