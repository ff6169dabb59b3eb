#include "procstats.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <unistd.h>

namespace {

// The number after `key` in a /proc status text ("\nname:" matches a
// whole field name only).
qint64 statusField(const QByteArray &status, const char *key)
{
    const qsizetype at = status.indexOf(key);
    if (at < 0)
        return -1;
    const qsizetype from = at + qsizetype(qstrlen(key));
    const qsizetype end = status.indexOf('\n', from);
    return status.mid(from, end < 0 ? -1 : end - from).trimmed().split(' ').first().toLongLong();
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct ThreadReading {
    ThreadWakeups wakeups;
    qint64 preempted = 0; // involuntary switches
    double runNs = 0;     // time on a core, from the scheduler
};

// Every thread the process under `processDir` (/proc/self, /proc/PID) has now.
QList<ThreadReading> readThreads(const QString &processDir)
{
    QList<ThreadReading> threads;
    const QDir tasks(processDir + QStringLiteral("/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readAll(tasks.filePath(tid + QStringLiteral("/status")));
        ThreadReading t;
        t.wakeups.tid = tid.toInt();
        t.wakeups.name = QString::fromUtf8(readAll(tasks.filePath(tid + QStringLiteral("/comm")))).trimmed();
        t.wakeups.switches = statusField(status, "\nvoluntary_ctxt_switches:");
        t.preempted = statusField(status, "\nnonvoluntary_ctxt_switches:");
        t.runNs = readAll(tasks.filePath(tid + QStringLiteral("/schedstat"))).split(' ').first().toDouble();
        threads.append(t);
    }
    return threads;
}

} // namespace

double cpuMs(const rusage &r)
{
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

ProcessSample sampleProcess()
{
    ProcessSample s;
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    s.cpuMs = cpuMs(r);
    s.userMs = r.ru_utime.tv_sec * 1000.0 + r.ru_utime.tv_usec / 1000.0;
    s.sysMs = r.ru_stime.tv_sec * 1000.0 + r.ru_stime.tv_usec / 1000.0;
    // The process's own counts include the threads that have ended.
    s.wakeups = qint64(r.ru_nvcsw);
    s.preempted = qint64(r.ru_nivcsw);
    s.rssKiB = residentKiB();
    for (const ThreadReading &t : readThreads(QStringLiteral("/proc/self")))
        s.threads.append(t.wakeups);
    return s;
}

ProcessSample sampleProcess(qint64 pid)
{
    ProcessSample s;
    const QString dir = QStringLiteral("/proc/%1").arg(pid);
    // Fields after the command's closing parenthesis: state is the 3rd field
    // of the line, utime and stime the 14th and 15th.
    const QByteArray stat = readAll(dir + QStringLiteral("/stat"));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return s;
    const double tick = 1000.0 / double(::sysconf(_SC_CLK_TCK));
    s.userMs = fields[11].toDouble() * tick;
    s.sysMs = fields[12].toDouble() * tick;
    // The split comes in clock ticks (10 ms); the sum, from the scheduler's
    // nanoseconds of every thread, finer.
    double runNs = 0;
    for (const ThreadReading &t : readThreads(dir)) {
        s.threads.append(t.wakeups);
        s.wakeups += t.wakeups.switches;
        s.preempted += t.preempted;
        runNs += t.runNs;
    }
    s.cpuMs = runNs > 0 ? runNs / 1e6 : s.userMs + s.sysMs;
    s.rssKiB = statusField(readAll(dir + QStringLiteral("/status")), "\nVmRSS:");
    return s;
}

QString threadRates(const ProcessSample &from, const ProcessSample &to, double seconds)
{
    QStringList parts;
    for (const ThreadWakeups &t : to.threads) {
        for (const ThreadWakeups &f : from.threads) {
            if (f.tid == t.tid) {
                QString name = t.name;
                name.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char(','), QLatin1Char('_'));
                parts << QStringLiteral("%1:%2").arg(name).arg((t.switches - f.switches) / seconds, 0, 'f', 2);
            }
        }
    }
    return parts.join(QLatin1Char(','));
}

qint64 residentKiB()
{
    return statusField(readAll(QStringLiteral("/proc/self/status")), "\nVmRSS:");
}

int openDescriptors()
{
    DIR *d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] != '.')
            ++n;
    }
    ::closedir(d);
    return n - 1;
}

QString loadedPlatformPlugin(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf("/platforms/");
        if (at < 0)
            continue;
        const QString plugin = QString::fromLocal8Bit(line.mid(at + 11));
        if (!found.contains(plugin))
            found << plugin;
    }
    return found.isEmpty() ? QStringLiteral("none") : found.join(QLatin1Char(','));
}
