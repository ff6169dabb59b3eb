/*
 * Prints the benchmark's results as fixed-width text tables on stdout. Every figure is read from
 * Words maps by key, with a placeholder such as "-" or "?" printed where a key is absent.
 * printFinalTable is the entry point: it prints a machine header and then one section per kind of
 * result present in Results, handing off to the latency, cycle, CPU, answer, soak and memory
 * printers. Goal checks are worked out here from the parsed numbers and shown as yes or NO.
 */
#include "monitorreport.h"

#include <QFile>
#include <QThread>

#include <cstdio>

QString loadAverage()
{
    // The first three fields of /proc/loadavg are the 1, 5 and 15 minute averages. "?" is returned
    // when the file cannot be opened.
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QList<QByteArray> parts = f.readAll().split(' ');
    return QString::fromLatin1(parts.mid(0, 3).join(' '));
}

QString col(const QString &text, int width)
{
    // leftJustified pads with spaces but never truncates, so a label longer than width pushes the
    // rest of its row to the right.
    return text.leftJustified(width);
}

void printLatencyHeader()
{
    // The column titles are spaced to match the field widths that printLatencyRow uses.
    std::printf("%s\n", qPrintable(col(QStringLiteral("case"), 54) + QStringLiteral(
                                       " samples     p50     p99     max   >5ms >16ms  goal met?   p99*    max*  link events (conn/closed/err/data)")));
}

void printLatencyRow(const LatencyRow &r)
{
    const Words &w = r.w;
    // The goal column shows "n/a" when the child reported no p99. Otherwise r.ok decides, and a
    // miss whose p99 is still at or under EarlierGoalP99 is marked as meeting the earlier goal.
    QString goal = w.contains(QStringLiteral("p99")) ? (r.ok ? QStringLiteral("yes") : QStringLiteral("NO"))
                                                     : QStringLiteral("n/a");
    if (w.contains(QStringLiteral("p99")) && !r.ok && w[QStringLiteral("p99")].toDouble() <= EarlierGoalP99)
        goal += QStringLiteral(" (p99<20)");
    // cycle_ms defaults to -1, so a missing or zero value adds no suffix; 12345 ms prints as
    // "cycle 12.3 s".
    const double cycleMs = w.value(QStringLiteral("cycle_ms"), QStringLiteral("-1")).toDouble();
    const QString cycle = cycleMs > 0 ? QStringLiteral("  cycle %1 s").arg(cycleMs / 1000, 0, 'f', 1) : QString();
    // An over5 of 7 with an over5_queued of 3 prints as "7(3q)". A queued count that is zero or
    // absent adds nothing.
    const QString over5 = w.value(QStringLiteral("over5"), QStringLiteral("-"))
        + (w.value(QStringLiteral("over5_queued"), QStringLiteral("0")).toInt() > 0
               ? QStringLiteral("(%1q)").arg(w[QStringLiteral("over5_queued")])
               : QString());
    // The four link event counts have no default, so any missing ones print as empty text between
    // the slashes.
    std::printf("%s %7s %7s %7s %7s %6s %5s  %-9s %7s %7s  %s/%s/%s/%s%s\n", qPrintable(col(r.label, 54)),
                qPrintable(w.value(QStringLiteral("samples"), QStringLiteral("-"))),
                qPrintable(w.value(QStringLiteral("p50"), QStringLiteral("-"))),
                qPrintable(w.value(QStringLiteral("p99"), QStringLiteral("-"))),
                qPrintable(w.value(QStringLiteral("max"), QStringLiteral("-"))),
                qPrintable(over5), qPrintable(w.value(QStringLiteral("over16"), QStringLiteral("-"))), qPrintable(goal),
                qPrintable(w.value(QStringLiteral("own_p99"), QStringLiteral("-"))),
                qPrintable(w.value(QStringLiteral("own_max"), QStringLiteral("-"))),
                qPrintable(w.value(QStringLiteral("connected"))), qPrintable(w.value(QStringLiteral("closes"))),
                qPrintable(w.value(QStringLiteral("errors"))), qPrintable(w.value(QStringLiteral("data_events"))),
                qPrintable(cycle));
    // Flushed after each row so the row appears at once, even when stdout is a pipe.
    std::fflush(stdout);
}

void printCpuRow(const CpuRow &r)
{
    const double cpu = r.w.value(QStringLiteral("cpu_ms"), QStringLiteral("-1")).toDouble();
    const double wall = r.w.value(QStringLiteral("wall_ms"), QStringLiteral("0")).toDouble();
    // Without a positive wall time there is no rate to compute, so the row says "no figure"
    // instead of dividing by zero.
    if (wall <= 0) {
        std::printf("%s  no figure\n", qPrintable(col(r.label, 44)));
        return;
    }
    // Scales the window's CPU to one minute: 150 ms over a 30000 ms window is 300 ms per minute.
    // Dividing by 600, because 60000 ms per minute equals 100 %, gives 0.500 % of one core.
    const double perMinute = cpu / wall * 60000.0;
    std::printf("%s  %7.1f s window  user %7.1f ms  sys %7.1f ms  = %7.1f ms CPU per minute = %6.3f %% of a core"
                "  (goal <= %.2f %%: %s)  wakeups %.2f/s  RSS %s -> %s KiB\n",
                qPrintable(col(r.label, 44)), wall / 1000.0, r.w.value(QStringLiteral("user_ms")).toDouble(),
                r.w.value(QStringLiteral("sys_ms")).toDouble(), perMinute, perMinute / 600.0, r.goalPercent,
                r.ok ? "yes" : "NO", r.w.value(QStringLiteral("wakeups")).toDouble() / wall * 1000.0,
                qPrintable(r.w.value(QStringLiteral("rss_start_kib"), QStringLiteral("?"))),
                qPrintable(r.w.value(QStringLiteral("rss_end_kib"), QStringLiteral("?"))));
    // The per-thread line is printed only when the child reported threads, and its comma-separated
    // list is re-spaced for reading.
    if (r.w.contains(QStringLiteral("threads")))
        std::printf("%s  wakeups per thread (per s): %s; preempted %.2f/s\n", qPrintable(col(QString(), 44)),
                    qPrintable(r.w.value(QStringLiteral("threads")).replace(QLatin1Char(','), QLatin1String(", "))),
                    r.w.value(QStringLiteral("preempted")).toDouble() / wall * 1000.0);
    std::fflush(stdout);
}

void printAnswers(const QList<AnswerCost> &costs, const QString &note)
{
    // With no costs only the note is printed, with no empty table.
    if (costs.isEmpty()) {
        std::printf("  %s\n", qPrintable(note));
        return;
    }
    std::printf("%s %12s %12s %12s  (instructions per answer, callgrind Ir)\n",
                qPrintable(col(QStringLiteral("answer kind"), 54)), "handler", "repaint", "whole path");
    // Rows and columns follow kAnswerKinds and kAnswerParts, not the order of costs. A kind and
    // part pair with no cost shows "-", and when the same pair occurs twice the last one wins.
    for (const AnswerKind &kind : kAnswerKinds) {
        QString line = col(QLatin1String(kind.label), 54);
        for (const char *part : kAnswerParts) {
            QString figure = QStringLiteral("-");
            for (const AnswerCost &c : costs) {
                if (c.kind == QLatin1String(kind.name) && c.part == QLatin1String(part))
                    figure = QString::number(qRound64(c.instructionsPerAnswer));
            }
            line += QLatin1Char(' ') + figure.rightJustified(12);
        }
        std::printf("%s\n", qPrintable(line));
    }
    if (!note.isEmpty())
        std::printf("  %s\n", qPrintable(note));
}

void printSoak(const Words &w)
{
    // An error replaces the report only when there is no after reading; if after_rss_kib is
    // present, the readings are printed.
    if (w.contains(QStringLiteral("error")) && !w.contains(QStringLiteral("after_rss_kib"))) {
        std::printf("soak: %s\n", qPrintable(w[QStringLiteral("error")]));
        return;
    }
    const double before = w.value(QStringLiteral("before_rss_kib")).toDouble();
    const double after = w.value(QStringLiteral("after_rss_kib")).toDouble();
    const double beforeT = w.value(QStringLiteral("before_rss_trimmed_kib")).toDouble();
    const double afterT = w.value(QStringLiteral("after_rss_trimmed_kib")).toDouble();
    const int fdsBefore = w.value(QStringLiteral("before_fds")).toInt();
    const int fdsAfter = w.value(QStringLiteral("after_fds")).toInt();
    // The slot counts are printed in the fixed order that the text names, one per fault peer.
    std::printf("cycles: %s in %.1f s after a warm-up of %s (per slot 1..6: refused %s, accept-close %s, accept-reset %s, sim close:0.05 %s, "
                "sim reset:0.05 %s, never-completing connect %s)\n",
                qPrintable(w.value(QStringLiteral("soak_cycles"))), w.value(QStringLiteral("soak_ms")).toDouble() / 1000,
                qPrintable(w.value(QStringLiteral("before_cycles"))),
                qPrintable(w.value(QStringLiteral("slot1_cycles"))), qPrintable(w.value(QStringLiteral("slot2_cycles"))),
                qPrintable(w.value(QStringLiteral("slot3_cycles"))), qPrintable(w.value(QStringLiteral("slot4_cycles"))),
                qPrintable(w.value(QStringLiteral("slot5_cycles"))), qPrintable(w.value(QStringLiteral("slot6_cycles"))));
    std::printf("reading                        log lines cleared    RSS KiB   RSS KiB after malloc_trim   open fds\n");
    // Each phase prefixes the same four keys; for example, "before" reads before_log_lines,
    // before_rss_kib, before_rss_trimmed_kib and before_fds.
    for (const char *phase : {"start", "before", "after"}) {
        const QString p = QLatin1String(phase);
        std::printf("%-30s %17s %10s   %25s   %8s\n",
                    phase == QByteArray("start") ? "at start (no cycles)"
                    : phase == QByteArray("before") ? "before soak (after warm-up)" : "after soak",
                    qPrintable(w.value(p + QStringLiteral("_log_lines"))), qPrintable(w.value(p + QStringLiteral("_rss_kib"))),
                    qPrintable(w.value(p + QStringLiteral("_rss_trimmed_kib"))),
                    qPrintable(w.value(p + QStringLiteral("_fds"))));
    }
    // Growth is measured from the reading after the warm-up, not from start: 52000 and then 52800
    // KiB gives +800 KiB, within the 1024 KiB goal. The descriptor counts must match exactly.
    std::printf("growth: RSS %+.0f KiB (goal <= 1024 KiB: %s); after malloc_trim %+.0f KiB (%s); fds %d -> %d, back to "
                "baseline: %s\n",
                after - before, after - before <= 1024 ? "yes" : "NO", afterT - beforeT,
                afterT - beforeT <= 1024 ? "yes" : "NO", fdsBefore, fdsAfter, fdsAfter == fdsBefore ? "yes" : "NO");
    std::printf("  (RSS as the system sees it keeps the heap pages the cleared log used, which glibc does not hand back\n"
                "   by itself; the malloc_trim column is the memory still in use)\n");
}

// One row of the side-by-side table; returns CPU ms per period (-1: none).
double printPeriodRow(const QString &label, const Words &w)
{
    // Defaults of 0 send missing figures to the "no figure" line instead of dividing by zero.
    const double periods = w.value(QStringLiteral("periods"), QStringLiteral("0")).toDouble();
    const double wall = w.value(QStringLiteral("wall_ms"), QStringLiteral("0")).toDouble();
    if (periods <= 0 || wall <= 0) {
        std::printf("%s  no figure (%s)\n", qPrintable(col(label, 34)),
                    qPrintable(w.value(QStringLiteral("error"), QStringLiteral("?"))));
        return -1;
    }
    // CPU is per period: 1200 ms over 100 periods is 12.0 ms. Wakeups and preemptions stay per
    // second of wall time.
    const double cpu = w.value(QStringLiteral("cpu_ms")).toDouble() / periods;
    std::printf("%s %9.1f %8.1f %8.1f %10.2f %8.1f   %s -> %s\n", qPrintable(col(label, 34)), cpu,
                w.value(QStringLiteral("user_ms")).toDouble() / periods, w.value(QStringLiteral("sys_ms")).toDouble() / periods,
                w.value(QStringLiteral("wakeups")).toDouble() / wall * 1000.0,
                w.value(QStringLiteral("cycle_ms")).toDouble() / 1000.0,
                qPrintable(w.value(QStringLiteral("rss_start_kib"))), qPrintable(w.value(QStringLiteral("rss_end_kib"))));
    std::printf("%s   wakeups per thread (per s): %s; preempted %.2f/s\n", qPrintable(col(QString(), 34)),
                qPrintable(w.value(QStringLiteral("threads")).replace(QLatin1Char(','), QLatin1String(", "))),
                w.value(QStringLiteral("preempted")).toDouble() / wall * 1000.0);
    // Returned so that printCycleComparison can form ratios; -1 marks a row without figures.
    return cpu;
}

void printCycleComparison(const CycleComparison &c)
{
    const Words &m = c.monitor;
    std::printf("wakeups: voluntary context switches (a thread slept and was woken), all threads; preempted: taken "
                "off a core while runnable, which says more about the machine's load than about the process\n");
    std::printf("%s %9s %8s %8s %10s %8s   %s\n", qPrintable(col(QStringLiteral("process"), 34)), "CPU ms", "user",
                "sys", "wakeups/s", "cycle s", "RSS KiB start -> end");
    const QString monitorLabel = QStringLiteral("monitor, whole window (%1)").arg(m.value(QStringLiteral("platform"), QStringLiteral("?")));
    // The rows print in this fixed order, and each returned figure is kept for the ratios below.
    const double monitor = printPeriodRow(monitorLabel, m);
    const double poller = printPeriodRow(QStringLiteral("plain poller (QTcpSocket, no window)"), c.poller);
    const double script = printPeriodRow(QStringLiteral("plain scripted poller (python3)"), c.script);
    const double program = printPeriodRow(QStringLiteral("brelvon --auto-read, from outside"), c.program);
    const double headless = printPeriodRow(QStringLiteral("brelvon --headless, from outside"), c.headless);
    // A ratio needs a positive divisor, while a monitor figure of 0 still counts. Each goal
    // compares the raw per-period figures, so 9 ms against 10 ms gives 0.90 and "yes".
    if (monitor >= 0 && poller > 0)
        std::printf("CPU per period, monitor / poller: %.2f (goal <= 1.0: %s)\n", monitor / poller,
                    monitor <= poller ? "yes" : "NO");
    if (monitor >= 0 && script > 0)
        std::printf("CPU per period, monitor / scripted poller: %.2f (goal <= 1.0: %s)\n", monitor / script,
                    monitor <= script ? "yes" : "NO");
    if (program >= 0 && script > 0)
        std::printf("CPU per period, brelvon (window, history, alarms) / scripted poller: %.2f (goal <= 1.0: %s)\n",
                    program / script, program <= script ? "yes" : "NO");
    // The headless goal is half of the scripted poller's CPU. The second ratio, against the
    // window-based run, prints 0.0 when that run has no positive figure.
    if (headless >= 0 && script > 0)
        std::printf("CPU per period, brelvon --headless (history, alarms) / scripted poller: %.2f (goal <= 0.5: %s); "
                    "/ the window's: %.2f; Qt platform plugin loaded: %s\n",
                    headless / script, headless <= 0.5 * script ? "yes" : "NO", program > 0 ? headless / program : 0.0,
                    qPrintable(c.headless.value(QStringLiteral("platform_plugin"), QStringLiteral("?"))));
    // Wakeups per second are wakeups / wall_ms * 1000, so 180 over 60000 ms is 3.00, within the
    // goal of 4.
    if (m.contains(QStringLiteral("wakeups")))
        std::printf("monitor wakeups per second, all threads: %.2f (goal <= 4: %s); keyboard focus on %s\n",
                    m.value(QStringLiteral("wakeups")).toDouble() / m.value(QStringLiteral("wall_ms")).toDouble() * 1000.0,
                    m.value(QStringLiteral("wakeups")).toDouble() / m.value(QStringLiteral("wall_ms")).toDouble() * 1000.0 <= 4
                        ? "yes"
                        : "NO",
                    qPrintable(m.value(QStringLiteral("focus"), QStringLiteral("?"))));
    // One rounded figure is printed per measured cycle, in list order.
    if (!c.instructions.isEmpty()) {
        QStringList figures;
        for (double i : c.instructions)
            figures << QString::number(qRound64(i));
        std::printf("monitor instructions per whole cycle (callgrind Ir, Timer1's tick to the cycle's end): %s\n",
                    qPrintable(figures.join(QLatin1String(", "))));
    }
    if (!c.callgrindNote.isEmpty())
        std::printf("  %s\n", qPrintable(c.callgrindNote));
}

void printSection(const char *title)
{
    std::printf("\n== %s\n", title);
}

void printFinalTable(const Results &r, bool quick)
{
    // quick changes only the titles: this heading and the description of the latency section's
    // window.
    std::printf("\n================ Brelvon monitor benchmark%s ================\n", quick ? " (quick)" : "");
    // The load at start was taken earlier and stored in Results, while the load at end is read
    // now, so the two bracket the whole run.
    std::printf("machine: %d cores, shared with other builds; load average at start %s, at end %s\n",
                QThread::idealThreadCount(), qPrintable(r.loadStart), qPrintable(loadAverage()));
    // A section is printed only when its result list is non-empty or its optional result is
    // present.
    if (!r.latency.isEmpty()) {
        printSection(quick ? "Event-loop lateness of a 10 ms precise probe timer, ms (product durations; window: "
                             "connection attempt + inverter 1's part of an Auto-Read cycle, 3.5 s)"
                           : "Event-loop lateness of a 10 ms precise probe timer, ms (product durations; window: "
                             "connection attempt + one whole Auto-Read cycle)");
        std::printf("goal: p99 <= %.0f ms and max <= %.0f ms (earlier goal: p99 < %.0f ms)\n", GoalP99, GoalMax, EarlierGoalP99);
        std::printf("p99*, max*: each sample capped at the CPU time the monitor's thread used while it waited: the part "
                    "of the lateness its own work accounts for; the rest was waiting for a core or blocked.\n"
                    ">5ms: samples over 5 ms; (Nq): N of them spent at least half their lateness queued for a core\n");
        printLatencyHeader();
        for (const LatencyRow &row : r.latency)
            printLatencyRow(row);
    }
    if (r.cycles) {
        printSection("Whole Auto-Read periods (Timer1's 10 s, then the cycle) against the simulated plant, the monitor "
                     "beside a plain poller asking the same 20 questions and sending the same 15 panel messages with "
                     "the same pauses; figures per period");
        printCycleComparison(*r.cycles);
    }
    if (!r.cpu.isEmpty()) {
        printSection("CPU of the monitor process alone (user + system), probe timer off");
        for (const CpuRow &row : r.cpu)
            printCpuRow(row);
    }
    // The answers section is always printed, showing just the note when there are no costs.
    printSection("Instructions per handled answer (slot 1, Auto-Read quiet log, offscreen window)");
    printAnswers(r.answers, r.callgrindNote);
    if (r.soak) {
        printSection("Compressed soak of connect/fail/reconnect cycles (durations shortened; links closed and "
                     "log cleared before each reading)");
        printSoak(*r.soak);
    }
    if (r.memory) {
        printSection("Resident memory of the service (brelvon --headless, history recording) against the simulated "
                     "plant, looked at every minute");
        const Words &m = *r.memory;
        if (m.contains(QStringLiteral("error"))) {
            std::printf("  %s\n", qPrintable(m.value(QStringLiteral("error"))));
        } else {
            const double last = m.value(QStringLiteral("rss_last_kib")).toDouble();
            // The memory goal is checked against 20000 KiB using the last minute's reading only.
            // Whether memory stayed flat is left to the reader, from the first, last and largest
            // figures.
            std::printf("after minute 1: %s KiB; after minute %s: %s KiB; largest %s KiB (goal <= 20 MB and flat: "
                        "%s)\nQt platform plugin mapped: %s; Qt libraries mapped: %s\n",
                        qPrintable(m.value(QStringLiteral("rss_first_kib"))), qPrintable(m.value(QStringLiteral("minutes"))),
                        qPrintable(m.value(QStringLiteral("rss_last_kib"))), qPrintable(m.value(QStringLiteral("rss_max_kib"))),
                        last <= 20000 ? "<= 20 MB yes" : "NO", qPrintable(m.value(QStringLiteral("platform_plugin"))),
                        qPrintable(m.value(QStringLiteral("qt_libraries"))));
        }
    }
    // Flushed once more so the whole table is out before the caller goes on.
    std::fflush(stdout);
}
