#include "outsiderun.h"

#include "durations.h"
#include "simplant.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

OutsideRun::~OutsideRun()
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }
}

void OutsideRun::start(const QProcessEnvironment &env, const QStringList &args)
{
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(m_program, args);
}

void OutsideRun::beginMeasuring()
{
    if (process.state() != QProcess::Running)
        return;
    from = sampleProcess(process.processId());
    wall.start();
    platformPlugin = loadedPlatformPlugin(process.processId());
}

OutsideRun::Words OutsideRun::finish(double periodMs)
{
    Words w;
    if (wall.isValid() && process.state() == QProcess::Running) {
        const ProcessSample to = sampleProcess(process.processId());
        const double ms = double(wall.elapsed());
        const Durations &d = Durations::product();
        w = Words{{QStringLiteral("periods"), QString::number(periodMs > 0 ? ms / periodMs : 0, 'f', 2)},
                  {QStringLiteral("cpu_ms"), QString::number(to.cpuMs - from.cpuMs)},
                  {QStringLiteral("user_ms"), QString::number(to.userMs - from.userMs)},
                  {QStringLiteral("sys_ms"), QString::number(to.sysMs - from.sysMs)},
                  {QStringLiteral("wall_ms"), QString::number(ms)},
                  {QStringLiteral("cycle_ms"), QString::number(periodMs - d.pollTimerInterval)},
                  {QStringLiteral("wakeups"), QString::number(to.wakeups - from.wakeups)},
                  {QStringLiteral("rss_start_kib"), QString::number(from.rssKiB)},
                  {QStringLiteral("rss_end_kib"), QString::number(to.rssKiB)},
                  {QStringLiteral("preempted"), QString::number(to.preempted - from.preempted)},
                  {QStringLiteral("threads"), threadRates(from, to, ms / 1000.0)}};
    } else {
        w[QStringLiteral("error")] = QStringLiteral("the program was not running: ") + process.errorString();
    }
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    return w;
}

namespace {
// The Qt libraries a process has mapped, by short name ("Core Network").
QString mappedQtLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf("libQt6");
        if (at < 0)
            continue;
        const qsizetype end = line.indexOf(".so", at);
        const QString name = QString::fromLatin1(line.mid(at + 6, end - at - 6));
        if (!found.contains(name))
            found << name;
    }
    return found.join(QLatin1Char(' '));
}
} // namespace

QMap<QString, QString> runHeadlessMemory(const QString &program, double minutes)
{
    QMap<QString, QString> out;
    QTemporaryDir dir;
    SimOptions o;
    o.basePort = 0;  // free ports of the kernel's choice
    o.startHour = 11; // the inverters feed in: every readout changes
    SimPlant plant(o);
    QString error;
    const QString ini = dir.filePath(QStringLiteral("param.ini"));
    if (!plant.start(&error) || !plant.writeIni(ini, &error)) {
        out[QStringLiteral("error")] = QStringLiteral("the simulated plant did not start: ") + error;
        return out;
    }
    OutsideRun service(program);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    service.start(env, {QStringLiteral("--config"), ini, QStringLiteral("--history"),
                        dir.filePath(QStringLiteral("history.sqlite")), QStringLiteral("--headless")});
    if (!service.process.waitForStarted(10000)) {
        out[QStringLiteral("error")] = QStringLiteral("the service did not start");
        return out;
    }
    const auto wait = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    const int looks = qMax(1, int(minutes));
    qint64 first = -1, last = -1, largest = -1;
    for (int minute = 1; minute <= looks; ++minute) {
        wait(60000);
        if (service.process.state() != QProcess::Running) {
            out[QStringLiteral("error")] = QStringLiteral("the service ended after %1 min").arg(minute);
            return out;
        }
        const qint64 rss = sampleProcess(service.process.processId()).rssKiB;
        if (first < 0) {
            first = rss;
            out[QStringLiteral("platform_plugin")] = loadedPlatformPlugin(service.process.processId());
            out[QStringLiteral("qt_libraries")] = mappedQtLibraries(service.process.processId());
        }
        last = rss;
        largest = qMax(largest, rss);
        std::fprintf(stderr, "memory: minute %d: %lld KiB resident\n", minute, static_cast<long long>(rss));
    }
    out[QStringLiteral("minutes")] = QString::number(looks);
    out[QStringLiteral("rss_first_kib")] = QString::number(first);
    out[QStringLiteral("rss_last_kib")] = QString::number(last);
    out[QStringLiteral("rss_max_kib")] = QString::number(largest);
    return out;
}
