#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

class QEventLoop;
class QSocketNotifier;

// Headless Chromium (Debian's chromium) driven through its DevTools protocol
// on a pair of pipes (--remote-debugging-pipe: JSON messages ended by a NUL
// byte on the browser's file descriptors 3 and 4), so no debugging port is
// opened. The browser reaches nothing beyond 127.0.0.1: every host name
// fails to resolve without asking DNS, and whatever is not on loopback is
// sent to a proxy that does not exist. Its profile lives in a temporary
// folder. It is stopped by its process id (Browser.close, then SIGKILL),
// never by name.
//
// Waiting (call(), and what builds on it) runs a local event loop: the
// monitor and its web server in the same thread go on meanwhile.
class HeadlessChromium : public QObject {
public:
    // The browser's program on PATH ("chromium"); empty when not installed.
    static QString program();

    HeadlessChromium();
    ~HeadlessChromium() override;

    // Starts the browser with one blank page and attaches to it. Returns
    // false with the reason in *error.
    bool start(QString *error);
    void stop();
    qint64 pid() const { return m_process.processId(); }

    // A DevTools command to the page (or to the browser itself), waiting for
    // its answer: the result, or nullopt with the reason in lastError().
    std::optional<QJsonObject> call(const QString &method, const QJsonObject &params = {}, int timeoutMs = 30000,
                                    bool toBrowser = false);
    // The value of a JavaScript expression in the page (a promise is
    // awaited); undefined on an exception, the reason in lastError().
    QJsonValue evaluate(const QString &expression);
    // Waits until a JavaScript condition holds in the page, looking every
    // 50 ms by the page's own clock; false when it did not within timeoutMs.
    bool waitUntil(const QString &condition, int timeoutMs);
    // Page.navigate: returns once the browser took the address (the page is
    // not loaded yet).
    bool navigate(const QString &url);
    // The page's size in CSS pixels, as a phone (touch, mobile layout) or not.
    bool setViewport(int width, int height, bool mobile);
    // A PNG of the viewport, or of the whole page.
    QByteArray screenshot(bool wholePage);

    // Every address the page asked for since it started, in order.
    const QStringList &requestedUrls() const { return m_urls; }
    // Errors the page met: exceptions, console errors, blocked or failed
    // loads (a Content-Security-Policy violation is one of them).
    const QStringList &pageErrors() const { return m_errors; }
    const QString &lastError() const { return m_lastError; }
    // The browser's own stderr, for a failure's message.
    QString browserLog() const;

private:
    bool send(const QJsonObject &message);
    void readMessages();
    void take(const QJsonObject &message);

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_toBrowser = -1;   // our end of the browser's fd 3
    int m_fromBrowser = -1; // our end of the browser's fd 4
    QSocketNotifier *m_readable = nullptr;
    QByteArray m_pending;
    bool m_closed = false;
    int m_nextId = 0;
    QString m_session;
    QHash<int, QJsonObject> m_answers;
    QEventLoop *m_waiting = nullptr;
    QStringList m_urls;
    QStringList m_errors;
    QString m_lastError;
};
