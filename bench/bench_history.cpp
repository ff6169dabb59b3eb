// Benchmark of the history store. Prints figures and never asserts; not run
// by ctest.
//
//   bench_history [--days N] [--cycles C] [--keep DIR [--reuse]]
//
// 1. A year (N days, default 365) of the simulated plant's six inverters at
//    the Auto-Read pace, through the recorder, with the default retention:
//    time taken and the file's size.
// 2. On that file: the daily yields of a year, the monthly yields, one day's
//    5-minute curve, one day's link timeline, opening the store for writing
//    (with SQLite's quick check), and the CSV export of one day.
// 3. The monitor itself, twice side by side in child processes of their
//    own on the product's timings, recording off and on, each against its
//    own simulated plant for C Auto-Read cycles (default 6): the CPU of the
//    process per polling cycle (and of the history writer's thread, with the
//    batches it committed per cycle), and click -> request frame (a queued click
//    of inverter 6's "Daily Energy" about every second, timed from the
//    moment it was queued to the moment the frame arrives at a plain socket
//    on another thread, which does not answer).

#include "alarms/alarmengine.h"
#include "backfill.h"
#include "frameclock.h"
#include "history/csvexport.h"
#include "history/historyqueries.h"
#include "history/historyrecorder.h"
#include "history/historystore.h"
#include "simplant.h"
#include "app/tform2.h"
#include "monitor/monitorcore.h"
#include "app/widgets.h"
#include "config/inifile.h"
#include "config/plantconfig.h"
#include "net/simpletcp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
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

using namespace history;

namespace {

// CPU seconds of this process's thread named name (from /proc), 0 if none.
double threadCpuSeconds(const QByteArray &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        // Nanoseconds on a CPU, the first field (stat's ticks are too coarse).
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        return stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return 0;
}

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

// Runs f n times; milliseconds of each run.
template <typename F> Stats timeIt(int n, F f)
{
    QList<double> ms;
    for (int i = 0; i < n; ++i) {
        const qint64 t0 = FrameClock::monotonicNs();
        f();
        ms << double(FrameClock::monotonicNs() - t0) / 1e6;
    }
    return statsOf(ms);
}

QString mib(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MiB");
}

void line(const QString &what, const QString &figure, const QString &goal = {})
{
    std::printf("  %-52s %-26s %s\n", qPrintable(what), qPrintable(figure), qPrintable(goal));
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// The monitor child: the window on the product's timings, recording or not,
// with a plain socket server standing in for inverter 6 on its own thread.

int monitorChild(const QStringList &args)
{
    const QString ini = args.value(0);
    const bool record = args.value(1) == QLatin1String("on");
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
    config.enabled = record;
    config.path = historyPath;
    HistoryRecorder recorder(readings, config);
    recorder.setInverterNames(PlantConfig::read(IniFile::fromFile(ini)).names);
    recorder.start();
    form.core().setAutoReadAtStart(true);
    form.show();

    // Cycles are counted by inverter 5's total energy, the last answer of one.
    int done = 0;
    double cpuAtFirst = -1;
    double writerAtFirst = 0;
    quint64 batchesAtFirst = 0;
    QList<qint64> clicks;
    QObject::connect(&readings, &ReadingsStream::reading, &form, [&](const Reading &r) {
        if (r.slot != 5 || r.kind != ReadingKind::TotalEnergy)
            return;
        if (cpuAtFirst < 0) {
            cpuAtFirst = cpuSeconds(); // from the end of the first cycle on
            writerAtFirst = threadCpuSeconds("history writer");
            batchesAtFirst = recorder.status().batchesWritten;
            return;
        }
        if (++done == cycles)
            QCoreApplication::quit();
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
    const double writer = threadCpuSeconds("history writer") - writerAtFirst;
    const quint64 batches = recorder.status().batchesWritten - batchesAtFirst;
    readings.flush();
    recorder.stop();

    QList<double> latency;
    const QList<qint64> arrivals = frames.arrivals();
    for (qsizetype i = 0; i < qMin(clicks.size(), arrivals.size()); ++i)
        latency << double(arrivals[i] - clicks[i]) / 1e6;
    const Stats s = statsOf(latency);
    std::printf("cycles=%d cpu=%.4f writer=%.4f batches=%llu clicks=%lld p50=%.3f p99=%.3f max=%.3f size=%lld\n", done,
                cpu, writer, qulonglong(batches), qlonglong(latency.size()), s.median, s.p99, s.max,
                qlonglong(recorder.status().sizeBytes));
    return 0;
}

// ---------------------------------------------------------------------------

void yearOfHistory(const QString &path, int days)
{
    std::printf("\n== %d days of six inverters at the Auto-Read pace, KeepRawDays=35\n", days);
    BackfillOptions options;
    options.path = path;
    options.days = days;
    const double cpu0 = cpuSeconds();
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
    line(QStringLiteral("time to record them (CPU)"), QStringLiteral("%1 s wall, %2 s CPU, %3 us CPU/answer")
                                                              .arg(double(t.elapsed()) / 1000.0, 0, 'f', 1)
                                                              .arg(cpuSeconds() - cpu0, 0, 'f', 1)
                                                              .arg((cpuSeconds() - cpu0) * 1e6 / double(r.answers), 0, 'f', 2));
    line(QStringLiteral("file size after the year"), mib(r.sizeBytes), QStringLiteral("goal <= 250 MiB"));
    const auto count = [&](const char *sql) {
        SqliteDb db;
        db.open(path, SqliteDb::Mode::ReadOnly);
        return db.scalar(sql).value_or(-1);
    };
    line(QStringLiteral("rows: raw answers / power answers kept"),
         QStringLiteral("%1 / %2").arg(count("SELECT count(*) FROM answer")).arg(count("SELECT count(*) FROM power_answer")));
    line(QStringLiteral("rows: 5-minute aggregates / daily yields"),
         QStringLiteral("%1 / %2")
                 .arg(count("SELECT count(*) FROM power_5min"))
                 .arg(count("SELECT count(*) FROM daily_yield")));
}

void queries(const QString &path)
{
    std::printf("\n== queries on that file (median / max of 20 runs, each with a new connection)\n");
    const QDate today = QDate::currentDate();
    const QDate yesterday = today.addDays(-1);
    const auto fmt = [](const Stats &s) {
        return QStringLiteral("%1 / %2 ms").arg(s.median, 0, 'f', 2).arg(s.max, 0, 'f', 2);
    };
    qsizetype n = 0;
    Stats s = timeIt(20, [&] {
        HistoryQueries q(path);
        n = q.dailyYields(today.addDays(-365), today)->size();
    });
    line(QStringLiteral("daily yields of a year (%1 rows)").arg(n), fmt(s), QStringLiteral("goal <= 150 ms"));
    s = timeIt(20, [&] {
        HistoryQueries q(path);
        n = q.monthlyYields(yesterday.year())->size();
    });
    line(QStringLiteral("monthly yields of a year (%1 rows)").arg(n), fmt(s));
    s = timeIt(20, [&] {
        HistoryQueries q(path);
        const auto c = q.dayCurve(yesterday);
        n = 0;
        for (const CurveSeries &series : c->series)
            n += series.points.size();
    });
    line(QStringLiteral("one day's 5-minute curve (%1 points)").arg(n), fmt(s), QStringLiteral("goal <= 50 ms"));
    s = timeIt(20, [&] {
        HistoryQueries q(path);
        n = q.linkTimeline(yesterday, QDateTime::currentMSecsSinceEpoch())->size();
    });
    line(QStringLiteral("one day's link timeline (%1 intervals)").arg(n), fmt(s));
    s = timeIt(3, [&] {
        HistoryStore store;
        store.open(path, 35, QDateTime::currentMSecsSinceEpoch());
    });
    line(QStringLiteral("opening for writing, with the quick check"), fmt(s), QStringLiteral("(writer's thread)"));

    {
        // What the writer does every 2 s in the monitor: a batch of the
        // answers of that time (a power-parameters answer, a status and an
        // energy answer), committed on the year-full file.
        HistoryStore store;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        store.open(path, 35, now);
        qint64 t = now;
        const int n = 300;
        const double c0 = cpuSeconds();
        const auto commitOne = [&] {
            PendingBatch batch;
            PowerParameters p;
            p.blocks[PowerParameters::DcInput1] = {3000, 1000, 3000};
            batch.add(Reading{});
            Reading r = Reading::powerParameters(1 + int(t / 2000 % 5), p, 3.0, {});
            r.timeMs = t;
            batch.answers = {r};
            r = Reading::status(r.slot, 3, {});
            r.timeMs = t + 10;
            batch.answers << r;
            r = Reading::energy(r.slot, ReadingKind::DailyEnergy, 1000, {});
            r.timeMs = t + 20;
            batch.answers << r;
            store.write(batch);
            t += 2000;
        };
        const Stats w = timeIt(n, commitOne);
        line(QStringLiteral("one small batch committed (3 answers), back to back"),
             QStringLiteral("%1 / %2 ms, %3 ms CPU").arg(w.median, 0, 'f', 3).arg(w.max, 0, 'f', 2)
                     .arg((cpuSeconds() - c0) * 1000 / n, 0, 'f', 3));
        // As in the monitor: a second apart, caches gone cold meanwhile.
        QList<double> cpu;
        for (int i = 0; i < 10; ++i) {
            QThread::msleep(1000);
            timespec a{}, b{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            commitOne();
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            cpu << double(b.tv_sec - a.tv_sec) * 1e3 + double(b.tv_nsec - a.tv_nsec) / 1e6;
        }
        const Stats cold = statsOf(cpu);
        line(QStringLiteral("the same, a second apart"),
             QStringLiteral("%1 / %2 ms CPU").arg(cold.median, 0, 'f', 3).arg(cold.max, 0, 'f', 3));
    }

    {
        // The alarm rules' usual shares: the writer reads the last 14 days'
        // yields at the start and once a day; the window's thread only
        // hands them to the rules.
        HistoryStore store;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        store.open(path, 35, now);
        QList<DayYield> yields;
        s = timeIt(20, [&] { yields = store.yields(today.addDays(-14), yesterday).value_or(QList<DayYield>{}); });
        line(QStringLiteral("14 days of yields for the usual shares (%1 rows)").arg(yields.size()), fmt(s),
             QStringLiteral("(writer's thread)"));
        AlarmEngine engine(WatchedPlant::numbered(), AlarmSettings(), Durations::product(), now);
        s = timeIt(20, [&] { engine.setYieldHistory(yields); });
        line(QStringLiteral("the usual shares learned from them"), QStringLiteral("%1 / %2 ms").arg(s.median, 0, 'f', 3).arg(s.max, 0, 'f', 3),
             QStringLiteral("(window's thread)"));
        // A year of alarms, five raised and cleared a day, for the Alarms view.
        if (SqliteDb db; db.open(path, SqliteDb::Mode::ReadOnly) && db.scalar("SELECT count(*) FROM alarm").value_or(0) == 0) {
            db.close();
            PendingBatch batch;
            for (int d = 0; d < 365; ++d)
                for (int k = 0; k < 5; ++k) {
                    const qint64 at = now - qint64(d) * 86'400'000 - k * 3'600'000;
                    const AlarmEvent raised{AlarmKind(k), 1 + k, QStringLiteral("Inverter"), true, at, at,
                                            QStringLiteral("Inverter: something happened")};
                    AlarmEvent cleared = raised;
                    cleared.raised = false;
                    cleared.timeMs = at + 600'000;
                    batch.addAlarm(raised);
                    batch.addAlarm(cleared);
                }
            store.write(batch);
        }
        s = timeIt(20, [&] {
            HistoryQueries q(path);
            n = q.alarms(now, 30)->size();
        });
        line(QStringLiteral("the Alarms view's list, last 30 days (%1 of a year's alarms)").arg(n), fmt(s));
    }

    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("day.csv"));
    double cpu = 0;
    s = timeIt(3, [&] {
        QString error;
        const double c0 = cpuSeconds();
        exportCsv(path, CsvKind::Answers, yesterday, yesterday, out, &error);
        cpu = cpuSeconds() - c0;
    });
    qint64 rows = 0;
    QFile csv(out);
    if (csv.open(QIODevice::ReadOnly))
        rows = csv.readAll().count('\n') - 1;
    line(QStringLiteral("CSV export of one day (%1 rows, %2)").arg(rows).arg(mib(QFileInfo(out).size())),
         QStringLiteral("%1 / %2 ms, %3 s CPU").arg(s.median, 0, 'f', 0).arg(s.max, 0, 'f', 0).arg(cpu, 0, 'f', 2),
         QStringLiteral("goal <= 1 s"));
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
    std::printf("\n== the monitor on the product's timings, %d Auto-Read cycles, recording off and on side by side\n",
                cycles);
    QTemporaryDir dir;
    struct Side {
        const char *name = "";
        std::unique_ptr<SimPlant> plant;
        QProcess child;
        QString ini;
    } sides[2];
    sides[0].name = "off";
    sides[1].name = "on";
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
        side.child.start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("monitor-child"), side.ini, QLatin1String(side.name), QString::number(cycles),
                          dir.filePath(QStringLiteral("history.sqlite"))});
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
        line(QStringLiteral("recording %1: CPU per polling cycle").arg(QLatin1String(sides[i].name)),
             QStringLiteral("%1 ms (%2 cycles)").arg(perCycle(i) * 1000, 0, 'f', 2).arg(w[i].value(QStringLiteral("cycles"))));
    }
    const double writerPerCycle = w[1].value(QStringLiteral("writer")).toDouble()
                                  / qMax(1.0, w[1].value(QStringLiteral("cycles")).toDouble());
    const double batchesPerCycle = w[1].value(QStringLiteral("batches")).toDouble()
                                   / qMax(1.0, w[1].value(QStringLiteral("cycles")).toDouble());
    line(QStringLiteral("  of which the history writer's thread"),
         QStringLiteral("%1 ms, %2 batches, %3 ms each")
                 .arg(writerPerCycle * 1000, 0, 'f', 2)
                 .arg(batchesPerCycle, 0, 'f', 1)
                 .arg(writerPerCycle * 1000 / qMax(0.1, batchesPerCycle), 0, 'f', 3));
    const double cost = perCycle(1) - perCycle(0);
    line(QStringLiteral("recording's cost per cycle"),
         QStringLiteral("%1 ms = %2 % of the monitor's").arg(cost * 1000, 0, 'f', 2).arg(100 * cost / qMax(1e-9, perCycle(0)), 0, 'f', 1),
         QStringLiteral("goal <= 10 %"));
    for (int i = 0; i < 2; ++i)
        line(QStringLiteral("click -> request frame, recording %1 (%2 clicks)").arg(QLatin1String(sides[i].name), w[i].value(QStringLiteral("clicks"))),
             QStringLiteral("p50 %1, p99 %2, max %3 ms")
                     .arg(w[i].value(QStringLiteral("p50")), w[i].value(QStringLiteral("p99")), w[i].value(QStringLiteral("max"))),
             i == 1 ? QStringLiteral("goal p99 <= 5 ms") : QString());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "monitor-child") {
        QApplication app(argc, argv);
        QStringList args = app.arguments().mid(2);
        return monitorChild(args);
    }
    QCoreApplication app(argc, argv);
    int days = 365;
    int cycles = 6;
    QString keep;
    bool reuse = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--days") && i + 1 < args.size())
            days = qBound(0, args[++i].toInt(), 3660); // 0: only the monitor
        else if (args[i] == QLatin1String("--cycles") && i + 1 < args.size())
            cycles = qBound(1, args[++i].toInt(), 100);
        else if (args[i] == QLatin1String("--keep") && i + 1 < args.size())
            keep = args[++i];
        else if (args[i] == QLatin1String("--reuse"))
            reuse = true; // with --keep: the year of an earlier run
        else {
            std::fprintf(stderr, "usage: bench_history [--days N] [--cycles C] [--keep DIR]\n");
            return 2;
        }
    }
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    const QString path = dir + QStringLiteral("/year.sqlite");
    if (!reuse)
        QFile::remove(path);
    std::printf("bench_history  %s, load %s\n", qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)),
                qPrintable([] {
                    QFile f(QStringLiteral("/proc/loadavg"));
                    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
                }()));
    if (days > 0) {
        if (!reuse || !QFileInfo::exists(path))
            yearOfHistory(path, days);
        queries(path);
    }
    monitorSideBySide(cycles);
    return 0;
}
