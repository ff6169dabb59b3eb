// Benchmark of the web view's page in a real browser. Prints figures and
// never asserts; not run by ctest.
//
//   bench_webpage [--loads N] [--days D] [--shots DIR]
//
// The service itself (brelvon-service --headless, on the product's timings)
// against the simulated plant (inverter 3 in an unknown state, 5 silent),
// recording into a history back-filled with D past days (default 60), its
// web view on a loopback port. Headless Chromium (Debian's chromium, over its
// DevTools pipe, reaching nothing but 127.0.0.1) loads the Now page, the
// browser's cache off: the time from the start of the navigation to the
// first values on the page (the page's "values-shown" mark, set in the frame
// that shows them), for the first load of a fresh browser, then N times
// (default 20) from a blank tab (the browser starts a renderer for the page)
// and loaded again from itself (the renderer kept): p50, p90 and max. The
// machine's load average is printed beside them.
//
// With --shots DIR it also saves the four views, Now, Day (yesterday), Month
// and Year, as the first screen shows them at a desktop size (1280 x 900)
// and on a phone (390 x 844): DIR/web-<view>-<desktop|phone>.png.

#include "backfill.h"
#include "headlesschromium.h"
#include "simoptions.h"
#include "simplant.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <csignal>

namespace {

void say(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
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

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// One load of the Now page: ms from the navigation's start to the values
// shown, as the browser measures it; negative when they never came. From a
// blank tab the browser starts a renderer for the page first; from the page
// itself it keeps the one it has.
double loadNow(HeadlessChromium &browser, const QString &url, bool fromBlank)
{
    if ((fromBlank && !browser.navigate(QStringLiteral("about:blank"))) || !browser.navigate(url))
        return -1;
    if (!browser.waitUntil(QStringLiteral("performance.getEntriesByName('values-shown').length > 0"), 30000))
        return -1;
    return browser.evaluate(QStringLiteral("performance.getEntriesByName('values-shown')[0].startTime")).toDouble(-1);
}

struct View {
    const char *name;
    QString path;
    QString ready; // the page's condition for "everything drawn"
};

bool saveShots(HeadlessChromium &browser, const QString &base, const QString &dir)
{
    const QString yesterday = QDate::currentDate().addDays(-1).toString(Qt::ISODate);
    // Now: every inverter the Auto-Read cycle asks has had its turn.
    const View views[] = {
            {"now", QStringLiteral("/"),
             QStringLiteral("document.body.dataset.nowDrawn > 0 && [1, 2, 4].every((s) => "
                            "document.querySelector('#inverter-' + s + ' .total').textContent !== '—')")},
            {"day", QStringLiteral("/day?date=") + yesterday, QStringLiteral("(document.body.dataset.shown || '').startsWith('day')")},
            {"month", QStringLiteral("/month"), QStringLiteral("(document.body.dataset.shown || '').startsWith('month')")},
            {"year", QStringLiteral("/year"), QStringLiteral("(document.body.dataset.shown || '').startsWith('year')")},
    };
    struct Size {
        const char *name;
        int width, height;
        bool phone;
    };
    const Size sizes[] = {{"desktop", 1280, 900, false}, {"phone", 390, 844, true}};
    for (const Size &size : sizes) {
        browser.setViewport(size.width, size.height, size.phone);
        for (const View &view : views) {
            if (!browser.navigate(base + view.path.mid(1)) || !browser.waitUntil(view.ready, 90000)) {
                say(QStringLiteral("%1 (%2) was not drawn: %3").arg(QLatin1String(view.name), QLatin1String(size.name), browser.lastError()));
                return false;
            }
            const QString file = QDir(dir).filePath(QStringLiteral("web-%1-%2.png").arg(QLatin1String(view.name), QLatin1String(size.name)));
            QFile f(file);
            const QByteArray png = browser.screenshot(false);
            if (png.isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(png) != png.size()) {
                say(QStringLiteral("cannot write %1").arg(file));
                return false;
            }
            say(QStringLiteral("saved %1 (%2 KiB)").arg(file).arg(png.size() / 1024));
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int loads = 20, days = 60;
    QString shots;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--loads") && i + 1 < args.size())
            loads = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--days") && i + 1 < args.size())
            days = std::clamp(args[++i].toInt(), 1, 400);
        else if (args[i] == QLatin1String("--shots") && i + 1 < args.size())
            shots = args[++i];
        else {
            say(QStringLiteral("usage: bench_webpage [--loads N] [--days D] [--shots DIR]"));
            return 2;
        }
    }
    if (HeadlessChromium::program().isEmpty()) {
        say(QStringLiteral("chromium is not installed: apt-get install chromium"));
        return 1;
    }

    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("history.sqlite"));
    say(QStringLiteral("== filling a history with %1 past days of the simulated plant").arg(days));
    BackfillOptions fill;
    fill.path = history;
    fill.days = days;
    const BackfillResult filled = backfillHistory(fill, QDateTime::currentMSecsSinceEpoch());
    if (!filled.ok) {
        say(QStringLiteral("the history could not be filled: ") + filled.error);
        return 1;
    }
    const SimOptionsResult parsed = parseSimOptions({QStringLiteral("brelvon-sim"), QStringLiteral("--base-port"), QStringLiteral("0"),
                                                     QStringLiteral("--start-hour"), QStringLiteral("11"), QStringLiteral("--fault"),
                                                     QStringLiteral("3=state:9"), QStringLiteral("--fault"), QStringLiteral("5=silent")});
    SimPlant plant(*parsed.options);
    QString error;
    const QString ini = dir.filePath(QStringLiteral("param.ini"));
    if (!plant.start(&error) || !plant.writeIni(ini, &error)) {
        say(QStringLiteral("the simulated plant did not start: ") + error);
        return 1;
    }
    const quint16 port = freePort();
    QFile f(ini);
    if (!f.open(QIODevice::Append)
        || f.write(QStringLiteral("\n[History]\nPath=%1\n[Web]\nEnabled=1\nPort=%2\n").arg(history).arg(port).toUtf8()) < 0) {
        say(QStringLiteral("cannot write %1").arg(ini));
        return 1;
    }
    f.close();

    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    service.setProcessEnvironment(env);
    service.setStandardErrorFile(dir.filePath(QStringLiteral("service.log")));
    service.start(QStringLiteral(BRELVON_SERVICE_PROGRAM), {QStringLiteral("--headless"), QStringLiteral("--config"), ini});
    if (!service.waitForStarted(10000)) {
        say(QStringLiteral("the service did not start: ") + service.errorString());
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    say(QStringLiteral("== the service's web view: ") + url);

    int status = 0;
    {
        HeadlessChromium browser;
        if (!browser.start(&error)) {
            say(error);
            status = 1;
        } else {
            browser.call(QStringLiteral("Network.setCacheDisabled"), {{"cacheDisabled", true}});
            browser.setViewport(1280, 900, false);
            const double first = loadNow(browser, url, true);
            QList<double> fromBlank, again;
            for (int i = 0; i < loads; ++i) {
                for (const bool blank : {true, false}) {
                    const double ms = loadNow(browser, url, blank);
                    if (ms >= 0)
                        (blank ? fromBlank : again) << ms;
                }
            }
            QFile loadavg(QStringLiteral("/proc/loadavg"));
            const QByteArray load = loadavg.open(QIODevice::ReadOnly) ? loadavg.readAll().split(' ').mid(0, 3).join(' ') : "?";
            std::printf("Now page, first load to values shown (Chromium %s, cache off, the service on loopback;"
                        " load average %s on %d cores):\n",
                        qPrintable(browser.call(QStringLiteral("Browser.getVersion"), {}, 30000, true)
                                           .value_or(QJsonObject())
                                           .value("product")
                                           .toString()),
                        load.constData(), QThread::idealThreadCount());
            std::printf("  a fresh browser                 %.0f ms\n", first);
            const auto line = [loads](const char *what, const QList<double> &t) {
                std::printf("  %s p50 %.0f ms  p90 %.0f ms  max %.0f ms  (%d loads, %lld failed)\n", what,
                            percentile(t, 0.5), percentile(t, 0.9), percentile(t, 1.0), loads,
                            static_cast<long long>(loads - t.size()));
            };
            line("from a blank tab (new renderer)", fromBlank);
            line("loaded again (renderer kept)   ", again);
            std::fflush(stdout);
            if (!shots.isEmpty() && (!QDir().mkpath(shots) || !saveShots(browser, url, shots)))
                status = 1;
        }
    }
    ::kill(pid_t(service.processId()), SIGTERM);
    if (!service.waitForFinished(30000))
        service.kill();
    return status;
}
