#include "headlesschromium.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A descriptor moved to 10 or above (close-on-exec), so that the child's
// dup2 onto 3 and 4 never lands on one of the pipes' own ends.
int high(int fd)
{
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

QStringList arguments(const QString &profile)
{
    QStringList args{
            QStringLiteral("--headless"),
            QStringLiteral("--remote-debugging-pipe"),
            QStringLiteral("--user-data-dir=") + profile,
            QStringLiteral("--no-first-run"),
            QStringLiteral("--no-default-browser-check"),
            QStringLiteral("--disable-gpu"),
            QStringLiteral("--disable-dev-shm-usage"),
            QStringLiteral("--disable-extensions"),
            QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-sync"),
            QStringLiteral("--disable-default-apps"),
            QStringLiteral("--disable-domain-reliability"),
            QStringLiteral("--disable-client-side-phishing-detection"),
            QStringLiteral("--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication"),
            QStringLiteral("--no-pings"),
            QStringLiteral("--mute-audio"),
            QStringLiteral("--hide-scrollbars"),
            // Nothing but 127.0.0.1: no name resolves (and none is looked
            // up), and what is not loopback goes to a proxy nobody runs.
            QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"),
            QStringLiteral("--proxy-server=127.0.0.1:9"),
            QStringLiteral("about:blank"),
    };
    if (::geteuid() == 0)
        args.prepend(QStringLiteral("--no-sandbox")); // the sandbox refuses to run as root
    return args;
}

} // namespace

QString HeadlessChromium::program()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

HeadlessChromium::HeadlessChromium() = default;

HeadlessChromium::~HeadlessChromium()
{
    stop();
}

bool HeadlessChromium::start(QString *error)
{
    const QString exe = program();
    if (exe.isEmpty()) {
        *error = QStringLiteral("chromium is not installed");
        return false;
    }
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder for the profile");
        return false;
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        *error = QStringLiteral("pipe: ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const int childIn = high(in[0]), childOut = high(out[1]);
    m_toBrowser = high(in[1]);
    m_fromBrowser = high(out[0]);
    ::fcntl(m_fromBrowser, F_SETFL, ::fcntl(m_fromBrowser, F_GETFL) | O_NONBLOCK);

    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("stderr.txt")));
    m_process.setChildProcessModifier([childIn, childOut] {
        // dup2 clears close-on-exec on the copies.
        ::dup2(childIn, 3);
        ::dup2(childOut, 4);
    });
    m_process.start(exe, arguments(m_dir.filePath(QStringLiteral("profile"))));
    const bool started = m_process.waitForStarted(30000);
    ::close(childIn);
    ::close(childOut);
    if (!started) {
        *error = QStringLiteral("chromium did not start: ") + m_process.errorString();
        return false;
    }
    m_readable = new QSocketNotifier(m_fromBrowser, QSocketNotifier::Read, this);
    connect(m_readable, &QSocketNotifier::activated, this, [this] { readMessages(); });

    const auto target = call(QStringLiteral("Target.createTarget"), {{"url", "about:blank"}}, 60000, true);
    const auto attached = target ? call(QStringLiteral("Target.attachToTarget"),
                                        {{"targetId", target->value("targetId")}, {"flatten", true}}, 30000, true)
                                 : std::nullopt;
    if (!attached) {
        *error = QStringLiteral("no page to drive: ") + m_lastError + QLatin1Char('\n') + browserLog();
        return false;
    }
    m_session = attached->value("sessionId").toString();
    for (const char *domain : {"Page.enable", "Runtime.enable", "Log.enable", "Network.enable"}) {
        if (!call(QLatin1String(domain))) {
            *error = QStringLiteral("%1: %2").arg(QLatin1String(domain), m_lastError);
            return false;
        }
    }
    return true;
}

void HeadlessChromium::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        if (!m_closed)
            call(QStringLiteral("Browser.close"), {}, 5000, true);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill(); // SIGKILL to its process id
            m_process.waitForFinished(10000);
        }
    }
    delete m_readable;
    m_readable = nullptr;
    for (int *fd : {&m_toBrowser, &m_fromBrowser}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool HeadlessChromium::send(const QJsonObject &message)
{
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    bytes.append('\0');
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_toBrowser, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_lastError = QStringLiteral("the browser's pipe is closed");
            return false;
        }
        done += n;
    }
    return true;
}

std::optional<QJsonObject> HeadlessChromium::call(const QString &method, const QJsonObject &params, int timeoutMs,
                                                  bool toBrowser)
{
    if (m_toBrowser < 0 || m_closed) {
        m_lastError = QStringLiteral("the browser is not running");
        return std::nullopt;
    }
    const int id = ++m_nextId;
    QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
    if (!toBrowser && !m_session.isEmpty())
        message.insert("sessionId", m_session);
    if (!send(message))
        return std::nullopt;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    while (!m_answers.contains(id) && !m_closed && timeout.isActive()) {
        QEventLoop *outer = std::exchange(m_waiting, &loop);
        loop.exec();
        m_waiting = outer;
    }
    if (!m_answers.contains(id)) {
        m_lastError = m_closed ? QStringLiteral("%1: the browser went away").arg(method)
                               : QStringLiteral("%1: no answer in %2 ms").arg(method).arg(timeoutMs);
        return std::nullopt;
    }
    const QJsonObject answer = m_answers.take(id);
    if (answer.contains("error")) {
        m_lastError = method + QStringLiteral(": ") + answer.value("error").toObject().value("message").toString();
        return std::nullopt;
    }
    return answer.value("result").toObject();
}

void HeadlessChromium::readMessages()
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(m_fromBrowser, buffer, sizeof buffer);
        if (n > 0) {
            m_pending.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) { // the browser closed its end: it is gone
            m_closed = true;
            m_readable->setEnabled(false);
        }
        break; // EAGAIN: everything read
    }
    qsizetype end;
    while ((end = m_pending.indexOf('\0')) >= 0) {
        const QJsonObject message = QJsonDocument::fromJson(m_pending.left(end)).object();
        m_pending.remove(0, end + 1);
        take(message);
    }
    if (m_waiting)
        m_waiting->quit(); // the caller looks whether its answer came
}

void HeadlessChromium::take(const QJsonObject &message)
{
    if (message.contains("id")) {
        m_answers.insert(message.value("id").toInt(), message);
        return;
    }
    const QString method = message.value("method").toString();
    const QJsonObject params = message.value("params").toObject();
    if (method == QLatin1String("Network.requestWillBeSent")) {
        m_urls << params.value("request").toObject().value("url").toString();
    } else if (method == QLatin1String("Runtime.exceptionThrown")) {
        const QJsonObject details = params.value("exceptionDetails").toObject();
        const QString text = details.value("exception").toObject().value("description").toString();
        m_errors << (text.isEmpty() ? details.value("text").toString() : text);
    } else if (method == QLatin1String("Log.entryAdded")) {
        const QJsonObject entry = params.value("entry").toObject();
        if (entry.value("level").toString() == QLatin1String("error"))
            m_errors << entry.value("text").toString() + QStringLiteral(" (") + entry.value("url").toString()
                                + QLatin1Char(')');
    } else if (method == QLatin1String("Runtime.consoleAPICalled")) {
        if (params.value("type").toString() == QLatin1String("error")) {
            QStringList parts;
            for (const QJsonValue &arg : params.value("args").toArray())
                parts << arg.toObject().value("value").toVariant().toString();
            m_errors << parts.join(QLatin1Char(' '));
        }
    } else if (method == QLatin1String("Network.loadingFailed")) {
        const QString reason = params.value("blockedReason").toString();
        if (!params.value("canceled").toBool())
            m_errors << QStringLiteral("load failed: ") + params.value("errorText").toString()
                                + (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QLatin1Char(')'));
    }
}

QJsonValue HeadlessChromium::evaluate(const QString &expression)
{
    const auto result = call(QStringLiteral("Runtime.evaluate"),
                             {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (!result)
        return QJsonValue(QJsonValue::Undefined);
    if (result->contains("exceptionDetails")) {
        m_lastError = result->value("exceptionDetails").toObject().value("exception").toObject().value("description").toString();
        return QJsonValue(QJsonValue::Undefined);
    }
    return result->value("result").toObject().value("value");
}

bool HeadlessChromium::waitUntil(const QString &condition, int timeoutMs)
{
    const QString poll = QStringLiteral(
            "new Promise((resolve) => { const end = performance.now() + %1;"
            " const look = () => { let ok = false; try { ok = !!(%2); } catch (e) { }"
            " if (ok || performance.now() > end) resolve(ok); else setTimeout(look, 50); }; look(); })");
    const auto result = call(QStringLiteral("Runtime.evaluate"),
                             {{"expression", poll.arg(timeoutMs).arg(condition)}, {"returnByValue", true}, {"awaitPromise", true}},
                             timeoutMs + 30000);
    return result && result->value("result").toObject().value("value").toBool();
}

bool HeadlessChromium::navigate(const QString &url)
{
    const auto result = call(QStringLiteral("Page.navigate"), {{"url", url}});
    if (result && result->contains("errorText")) {
        m_lastError = QStringLiteral("%1: %2").arg(url, result->value("errorText").toString());
        return false;
    }
    return result.has_value();
}

bool HeadlessChromium::setViewport(int width, int height, bool mobile)
{
    return call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
                {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", mobile}})
                   .has_value()
           && call(QStringLiteral("Emulation.setTouchEmulationEnabled"), {{"enabled", mobile}}).has_value();
}

QByteArray HeadlessChromium::screenshot(bool wholePage)
{
    const auto result = call(QStringLiteral("Page.captureScreenshot"),
                             {{"format", "png"}, {"captureBeyondViewport", wholePage}});
    return result ? QByteArray::fromBase64(result->value("data").toString().toLatin1()) : QByteArray();
}

QString HeadlessChromium::browserLog() const
{
    QFile f(m_dir.filePath(QStringLiteral("stderr.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll().right(4000));
}
