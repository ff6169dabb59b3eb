// Benchmark of the Plant window. Prints figures and never asserts; not run
// by ctest.
//
//   bench_plant [--days N] [--runs R] [--cycles C] [--keep DIR [--reuse]]
//
// 1. A year (N days, default 365) of the simulated plant's six inverters,
//    back-filled as brelvon-sim --backfill writes it (--reuse: the file
//    left in DIR by an earlier run).
// 2. On that file, R times (default 10), each with a window of its own:
//    opening the window until its Day view has read today and drawn itself,
//    then switching to Year until that view has read the year and drawn
//    itself. Then the loader's reads one by one (day, month, year, links,
//    the store's summary; 20 runs each) and the longest read of the whole
//    run.
// 3. The monitor itself, twice side by side in child processes of their
//    own on the product's timings, both recording, the Plant window closed
//    in one and open on today's Day view in the other, each against its own
//    simulated plant for C Auto-Read cycles (default 6): the CPU of the
//    process per polling cycle, the history reads the process ran, and
//    click -> request frame (a queued click of inverter 6's "Daily Energy"
//    about every second, timed from the moment it was queued to the moment
//    the frame arrives at a plain socket on another thread, which does not
//    answer).

#include "backfill.h"
#include "app/tform2.h"
#include "monitor/monitorcore.h"
#include "config/inifile.h"
#include "config/plantconfig.h"
#include "history/historyrecorder.h"
#include "net/simpletcp.h"
#include "plant/dayview.h"
#include "plant/periodview.h"
#include "plant/plantlauncher.h"
#include "plant/plantwindow.h"
#include "simplant.h"

#include "frameclock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Stats {
    double median = 0, p99 = 0, max = 0;
};

Stats statsOf(QList<double> v)
{
    Stats s;
    if (v.isEmpty())
        return s;
    std::sort(v.begin(), v.end());
    const auto rank = [&](double q) { return v[qMin(v.size() - 1, qsizetype(q * double(v.size() - 1) + 0.5))]; };
    s.median = rank(0.5);
    s.p99 = rank(0.99);
    s.max = v.last();
    return s;
}

QString medianMax(const Stats &s)
{
    return QStringLiteral("%1 / %2 ms").arg(s.median, 0, 'f', 1).arg(s.max, 0, 'f', 1);
}

void line(const QString &what, const QString &figure, const QString &goal = {})
{
    std::printf("  %-52s %-26s %s\n", qPrintable(what), qPrintable(figure), qPrintable(goal));
    std::fflush(stdout);
}

// Runs the event loop until signal fires; false when it did not within
// limit ms (the figure is then not taken).
template <typename Sender, typename Signal> bool waitFor(Sender *sender, Signal signal, int limit = 60'000)
{
    QEventLoop loop;
    bool fired = false;
    QObject::connect(sender, signal, &loop, [&] {
        fired = true;
        loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return fired;
}

// Lays the window out and paints all of it now, as its next frame would.
void drawNow(QWidget *window)
{
    QCoreApplication::sendPostedEvents();
    window->repaint();
}

// ---------------------------------------------------------------------------
// 2. The window on a year of history.

void windowOnHistory(const QString &path, int runs)
{
    std::printf("\n== the Plant window on that file (median / max of %d windows)\n", runs);
    plant::PlantContext context;
    context.historyPath = path;
    for (int slot : InverterSlot::all()) {
        context.names[slot] = QStringLiteral("Inverter %1").arg(slot);
        context.liveSlots.append(slot);
    }
    QList<double> openMs, yearMs;
    for (int i = 0; i < runs; ++i) {
        const qint64 t0 = FrameClock::monotonicNs();
        auto *window = new plant::PlantWindow(context);
        window->show();
        if (!waitFor(window->dayView(), &plant::DayView::loaded)) {
            std::printf("  the Day view did not load\n");
            delete window;
            return;
        }
        drawNow(window);
        openMs << double(FrameClock::monotonicNs() - t0) / 1e6;

        const qint64 t1 = FrameClock::monotonicNs();
        window->tabs()->setCurrentWidget(window->yearView());
        if (!waitFor(window->yearView(), &plant::PeriodView::loaded)) {
            std::printf("  the Year view did not load\n");
            delete window;
            return;
        }
        drawNow(window);
        yearMs << double(FrameClock::monotonicNs() - t1) / 1e6;
        delete window;
    }
    line(QStringLiteral("open -> Day view read and drawn"), medianMax(statsOf(openMs)), QStringLiteral("goal <= 200 ms"));
    line(QStringLiteral("Year tab -> Year view read and drawn"), medianMax(statsOf(yearMs)),
         QStringLiteral("goal <= 200 ms"));
}

template <typename T> double readMs(QFuture<T> future)
{
    const qint64 t0 = FrameClock::monotonicNs();
    future.waitForFinished();
    return double(FrameClock::monotonicNs() - t0) / 1e6;
}

void loaderReads(const QString &path)
{
    std::printf("\n== the window's reads, one at a time (median / max of 20, each with a new connection)\n");
    plant::LinkNames names;
    plant::PlantLoader loader(path, nullptr, names);
    const QDate today = QDate::currentDate();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const struct {
        const char *what;
        std::function<double()> run;
    } reads[] = {
        {"today's curve and yields", [&] { return readMs(loader.day(today, true)); }},
        {"yesterday's curve and yields", [&] { return readMs(loader.day(today.addDays(-1), false)); }},
        {"a month's daily yields", [&] { return readMs(loader.month(today.year(), today.month(), today)); }},
        {"a year's monthly yields", [&] { return readMs(loader.year(today.year(), today)); }},
        {"last year's monthly yields", [&] { return readMs(loader.year(today.year() - 1, today)); }},
        {"today's link timeline", [&] { return readMs(loader.links(today, now)); }},
        {"the store's summary", [&] { return readMs(loader.summary()); }},
    };
    for (const auto &r : reads) {
        QList<double> ms;
        for (int i = 0; i < 20; ++i)
            ms << r.run();
        line(QString::fromLatin1(r.what), medianMax(statsOf(ms)));
    }
    line(QStringLiteral("longest read of this process"),
         QStringLiteral("%1 ms (%2 reads)").arg(plant::PlantLoader::longestReadMs(), 0, 'f', 1)
                 .arg(plant::PlantLoader::readsRun()),
         QStringLiteral("off the window's thread"));
}

// ---------------------------------------------------------------------------
// 3. The monitor child: the window on the product's timings, recording,
// the Plant window open or not, with a plain socket server standing in for
// inverter 6 on its own thread.

int monitorChild(const QStringList &args)
{
    const QString ini = args.value(0);
    const bool windowOpen = args.value(1) == QLatin1String("open");
    const int cycles = args.value(2).toInt();
    const QString historyPath = args.value(3);

    FrameClock frames;
    if (!frames.listen())
        return 3;
    QFile f(ini);
    if (!f.open(QIODevice::ReadWrite))
        return 3;
    QByteArray text = f.readAll();
    text.replace("Host6Port=", "Host6Port=" + QByteArray::number(frames.port()) + "\nHost6OldPort=");
    f.resize(0);
    f.write(text);
    f.close();

    ReadingsStream readings;
    MonitorCore core(ini, Durations::product(), &readings);
    TForm2 form(core);
    HistoryConfig config;
    config.enabled = true;
    config.path = historyPath;
    HistoryRecorder recorder(readings, config);
    const PlantConfig plantConfig = PlantConfig::read(IniFile::fromFile(ini));
    recorder.setInverterNames(plantConfig.names);
    recorder.start();

    // As the monitor's main() makes it.
    plant::PlantContext context;
    context.historyPath = historyPath;
    context.recorder = &recorder;
    context.readings = &readings;
    for (int slot : InverterSlot::all()) {
        context.names[slot] = plantConfig.names[slot];
        if (!PlantConfig::isSwitchedOff(plantConfig.hosts[slot]))
            context.liveSlots.append(slot);
    }
    plant::PlantLauncher launcher(&form, context);
    form.core().setAutoReadAtStart(true);
    form.show();

    // Cycles are counted by inverter 5's total energy, the last answer of one.
    int done = 0;
    int windows = 0; // alive at the end
    double cpuAtFirst = -1;
    QList<qint64> clicks;
    QObject::connect(&readings, &ReadingsStream::reading, &form, [&](const Reading &r) {
        if (r.slot != 5 || r.kind != ReadingKind::TotalEnergy)
            return;
        if (cpuAtFirst < 0) {
            if (windowOpen)
                launcher.open(); // today's Day view, growing with each answer from now on
            cpuAtFirst = cpuSeconds();
            return;
        }
        if (++done == cycles) {
            windows = plant::PlantWindow::instances();
            QCoreApplication::quit();
        }
    });
    QTimer probe;
    probe.setSingleShot(true);
    QObject::connect(&probe, &QTimer::timeout, &form, [&] {
        if (cpuAtFirst >= 0 && form.core().TCP(6)->Connected()) {
            clicks << FrameClock::monotonicNs();
            QMetaObject::invokeMethod(form.widgets().slot[6].SBD, "click", Qt::QueuedConnection);
        }
        probe.start(700 + int(QRandomGenerator::global()->bounded(600)));
    });
    probe.start(300);
    QApplication::exec();
    const double cpu = cpuSeconds() - cpuAtFirst;
    launcher.close();
    readings.flush();
    recorder.stop();

    QList<double> latency;
    const QList<qint64> arrivals = frames.arrivals();
    for (qsizetype i = 0; i < qMin(clicks.size(), arrivals.size()); ++i)
        latency << double(arrivals[i] - clicks[i]) / 1e6;
    const Stats s = statsOf(latency);
    std::printf("cycles=%d cpu=%.4f clicks=%lld p50=%.3f p99=%.3f max=%.3f windows=%d reads=%lld longest=%.1f\n", done,
                cpu, qlonglong(latency.size()), s.median, s.p99, s.max, windows,
                qlonglong(plant::PlantLoader::readsRun()), plant::PlantLoader::longestReadMs());
    return 0;
}

QMap<QString, QString> wordsOf(const QByteArray &output)
{
    QMap<QString, QString> w;
    for (const QByteArray &word : output.trimmed().split(' ')) {
        const int eq = word.indexOf('=');
        if (eq > 0)
            w[QString::fromLatin1(word.left(eq))] = QString::fromLatin1(word.mid(eq + 1));
    }
    return w;
}

void monitorSideBySide(int cycles)
{
    std::printf("\n== the monitor on the product's timings, %d Auto-Read cycles, recording, the Plant window closed and "
                "open side by side\n",
                cycles);
    QTemporaryDir dir;
    struct Side {
        const char *name = "";
        std::unique_ptr<SimPlant> plant;
        QProcess child;
        QString ini;
    } sides[2];
    sides[0].name = "closed";
    sides[1].name = "open";
    for (Side &side : sides) {
        SimOptions o;
        o.basePort = 0;
        o.dayLength = 86400; // real time: the values of a day at noon
        o.startHour = 12;
        side.plant = std::make_unique<SimPlant>(o);
        QString error;
        if (!side.plant->start(&error)) {
            std::printf("  the simulated plant did not start: %s\n", qPrintable(error));
            return;
        }
        side.ini = dir.filePath(QStringLiteral("param-%1.ini").arg(QLatin1String(side.name)));
        side.plant->writeIni(side.ini, &error);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        side.child.setProcessEnvironment(env);
        side.child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        side.child.start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("monitor-child"), side.ini, QLatin1String(side.name), QString::number(cycles),
                          dir.filePath(QStringLiteral("history-%1.sqlite").arg(QLatin1String(side.name)))});
    }
    QEventLoop loop;
    int finished = 0;
    for (Side &side : sides)
        QObject::connect(&side.child, &QProcess::finished, &loop, [&] {
            if (++finished == 2)
                loop.quit();
        });
    QTimer::singleShot((cycles + 3) * 40'000, &loop, &QEventLoop::quit);
    loop.exec();
    QMap<QString, QString> w[2];
    for (int i = 0; i < 2; ++i) {
        if (sides[i].child.state() != QProcess::NotRunning) {
            sides[i].child.kill();
            sides[i].child.waitForFinished();
        }
        w[i] = wordsOf(sides[i].child.readAllStandardOutput());
    }
    const auto perCycle = [&](int i) {
        return w[i].value(QStringLiteral("cpu")).toDouble() / qMax(1.0, w[i].value(QStringLiteral("cycles")).toDouble());
    };
    for (int i = 0; i < 2; ++i) {
        const QString side = QLatin1String(sides[i].name);
        line(QStringLiteral("window %1: CPU per polling cycle").arg(side),
             QStringLiteral("%1 ms (%2 cycles)").arg(perCycle(i) * 1000, 0, 'f', 2).arg(w[i].value(QStringLiteral("cycles"))));
        line(QStringLiteral("window %1: windows alive / history reads").arg(side),
             QStringLiteral("%1 / %2 (longest %3 ms)")
                     .arg(w[i].value(QStringLiteral("windows")), w[i].value(QStringLiteral("reads")),
                          w[i].value(QStringLiteral("longest"))));
    }
    for (int i = 0; i < 2; ++i)
        line(QStringLiteral("click -> request frame, window %1 (%2 clicks)")
                     .arg(QLatin1String(sides[i].name), w[i].value(QStringLiteral("clicks"))),
             QStringLiteral("p50 %1, p99 %2, max %3 ms")
                     .arg(w[i].value(QStringLiteral("p50")), w[i].value(QStringLiteral("p99")), w[i].value(QStringLiteral("max"))),
             i == 1 ? QStringLiteral("goal p99 <= 5 ms") : QString());
}

void yearOfHistory(const QString &path, int days)
{
    std::printf("\n== %d days of six inverters at the Auto-Read pace, KeepRawDays=35\n", days);
    BackfillOptions options;
    options.path = path;
    options.days = days;
    QElapsedTimer t;
    t.start();
    const BackfillResult r = backfillHistory(options, QDateTime::currentMSecsSinceEpoch(), [&](int done) {
        if (done % 30 == 0)
            std::fprintf(stderr, "   %d days written (%.0f s)\n", done, double(t.elapsed()) / 1000.0);
    });
    if (!r.ok) {
        std::printf("  back-fill failed: %s\n", qPrintable(r.error));
        return;
    }
    line(QStringLiteral("answers recorded"), QString::number(r.answers));
    line(QStringLiteral("file size"), QStringLiteral("%1 MiB").arg(double(r.sizeBytes) / 1048576.0, 0, 'f', 1));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "monitor-child")
        return monitorChild(app.arguments().mid(2));
    int days = 365;
    int runs = 10;
    int cycles = 6;
    QString keep;
    bool reuse = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--days") && i + 1 < args.size())
            days = qBound(0, args[++i].toInt(), 3660); // 0: only the monitor
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = qBound(1, args[++i].toInt(), 1000);
        else if (args[i] == QLatin1String("--cycles") && i + 1 < args.size())
            cycles = qBound(0, args[++i].toInt(), 100); // 0: no monitor
        else if (args[i] == QLatin1String("--keep") && i + 1 < args.size())
            keep = args[++i];
        else if (args[i] == QLatin1String("--reuse"))
            reuse = true;
        else {
            std::fprintf(stderr, "usage: bench_plant [--days N] [--runs R] [--cycles C] [--keep DIR [--reuse]]\n");
            return 2;
        }
    }
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    const QString path = dir + QStringLiteral("/year.sqlite");
    if (!reuse)
        QFile::remove(path);
    std::printf("bench_plant  %s, platform %s, load %s\n", qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)),
                qPrintable(QGuiApplication::platformName()), qPrintable([] {
                    QFile f(QStringLiteral("/proc/loadavg"));
                    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
                }()));
    if (days > 0) {
        if (!reuse || !QFileInfo::exists(path))
            yearOfHistory(path, days);
        windowOnHistory(path, runs);
        loaderReads(path);
    }
    if (cycles > 0)
        monitorSideBySide(cycles);
    return 0;
}
