// What a request's target asks for, the [Web] settings and the times the
// API writes: pure functions over text, in tables.
#include "config/inifile.h"
#include "web/webconfig.h"
#include "web/webjson.h"
#include "web/webmetrics.h"
#include "web/webroutes.h"

#include <QDateTime>
#include <QTest>

// Table tests for target parsing, [Web] settings, local ISO times and metric label escaping, each
// a pure function over text.
class TestWebRoutes : public QObject {
    Q_OBJECT
private slots:
    void targets_data();
    void targets();
    void settings_data();
    void settings();
    void isoTimes_data();
    void isoTimes();
    void labelEscapes();
};

void TestWebRoutes::targets_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("route");
    QTest::addColumn<QString>("asked"); // the day, month or year, "" for the default
    // Routes are stored as int in the test data. For refused rows, "asked" holds the expected
    // status as text.
    const auto row = [](const char *name, const char *path, const char *query, WebRoute route, const char *asked) {
        QTest::newRow(name) << QString::fromLatin1(path) << QString::fromLatin1(query) << int(route)
                            << QString::fromLatin1(asked);
    };
    row("page", "/", "", WebRoute::Page, "");
    row("year page", "/year", "", WebRoute::Page, "");
    row("chart script", "/static/chart.min.js", "", WebRoute::Static, "");
    // Query keys a route does not use, like "_" or "x", are ignored, not refused.
    row("now, cache buster", "/api/now", "_=123", WebRoute::Now, "");
    row("stream with token", "/api/stream", "token=abc", WebRoute::Stream, "");
    row("metrics", "/metrics", "", WebRoute::Metrics, "");
    row("day", "/api/day", "date=2025-06-10", WebRoute::Day, "2025-06-10");
    // Query keys are percent-decoded before matching, so "d%61te" counts as "date".
    row("day, key encoded", "/api/day", "d%61te=2024-02-29", WebRoute::Day, "2024-02-29");
    // With no date, or an empty value, the date stays invalid and means today, so "asked" is "".
    row("day, today", "/api/day", "", WebRoute::Day, "");
    row("day, empty value", "/api/day", "date=", WebRoute::Day, "");
    row("links", "/api/links", "x=1&date=2025-01-31", WebRoute::Links, "2025-01-31");
    row("month", "/api/month", "month=2025-06", WebRoute::Month, "2025-06");
    // 1970 is accepted and 1969 refused (next rows), so 1970 is the earliest year.
    row("year", "/api/year", "year=1970", WebRoute::Year, "1970");
    // Paths match exactly: no trailing slash, no other case, and no index.html for the page.
    row("trailing slash", "/api/now/", "", WebRoute::Refused, "404");
    row("case differs", "/API/now", "", WebRoute::Refused, "404");
    row("index.html", "/index.html", "", WebRoute::Refused, "404");
    // 2025 is not a leap year, while 2024-02-29 above is accepted.
    row("day 29 Feb 2025", "/api/day", "date=2025-02-29", WebRoute::Refused, "400");
    // Months and days must be two digits and the year four, with no sign.
    row("day short", "/api/day", "date=2025-6-1", WebRoute::Refused, "400");
    row("day signed", "/api/day", "date=+025-06-10", WebRoute::Refused, "400");
    row("year 1969", "/api/year", "year=1969", WebRoute::Refused, "400");
    row("month 00", "/api/month", "month=2025-00", WebRoute::Refused, "400");
    row("month twice", "/api/month", "month=2025-06&month=2025-06", WebRoute::Refused, "400");
    // A 301-byte path gives 414. The temporary QByteArray lives until the end of the full
    // expression, so constData() stays valid while row() copies it.
    row("path too long", QByteArray("/" + QByteArray(300, 'a')).constData(), "", WebRoute::Refused, "414");
}

void TestWebRoutes::targets()
{
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(int, route);
    QFETCH(QString, asked);
    const WebTarget t = parseTarget(path, query);
    QCOMPARE(int(t.route), route);
    // For refused rows, only the status and a non-empty error are checked.
    if (t.route == WebRoute::Refused) {
        QCOMPARE(QString::number(t.status), asked);
        QVERIFY(!t.error.isEmpty());
        return;
    }
    QString got;
    // The date is checked first, then the month, then the year. For example, year 2025 and month 6
    // print as "2025-06".
    if (t.date.isValid())
        got = t.date.toString(Qt::ISODate);
    else if (t.month)
        got = QStringLiteral("%1-%2").arg(t.year).arg(t.month, 2, 10, QLatin1Char('0'));
    else if (t.year)
        got = QString::number(t.year);
    QCOMPARE(got, asked);
    // A resource pointer is set for the Page and Static routes and for no others.
    QCOMPARE(t.resource != nullptr, t.route == WebRoute::Page || t.route == WebRoute::Static);
}

void TestWebRoutes::settings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("address"); // "" when none
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("problem");
    QTest::newRow("none") << QByteArray() << false << "127.0.0.1" << 8480 << "";
    // Section and key names match without regard to case.
    QTest::newRow("on") << QByteArray("[web]\nenabled=1\n") << true << "127.0.0.1" << 8480 << "";
    QTest::newRow("IPv6") << QByteArray("[Web]\nListen=::1\nPort=9000\n") << false << "::1" << 9000 << "";
    // "LocalHost" in any case maps to 127.0.0.1.
    QTest::newRow("localhost") << QByteArray("[Web]\nListen=LocalHost\n") << false << "127.0.0.1" << 8480 << "";
    // Host names are not resolved: the address stays null, shown as "", and the view stays off.
    QTest::newRow("a name") << QByteArray("[Web]\nListen=example.org\n") << false << "" << 8480
                            << "[Web] Listen \"example.org\" is no IPv4 or IPv6 address; the web view stays off";
    // A scoped IPv6 address with a zone suffix is refused like a name.
    QTest::newRow("scoped") << QByteArray("[Web]\nListen=fe80::1%eth0\n") << false << "" << 8480 << "is no IPv4";
    // A port outside 1 to 65535 falls back to 8480 with one problem.
    QTest::newRow("port 0") << QByteArray("[Web]\nPort=0\n") << false << "127.0.0.1" << 8480
                            << "[Web] Port 0 is out of range; using 8480";
    QTest::newRow("port 70000") << QByteArray("[Web]\nPort=70000\n") << false << "127.0.0.1" << 8480 << "out of range";
}

void TestWebRoutes::settings()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, enabled);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, problem);
    const WebConfig c = WebConfig::read(IniFile::fromData(ini));
    QCOMPARE(c.enabled, enabled);
    // A null address compares as "", so rows can state that none was set.
    QCOMPARE(c.address.isNull() ? QString() : c.address.toString(), address);
    QCOMPARE(int(c.port), port);
    // The problem text must be the only problem, not just one among several.
    if (problem.isEmpty())
        QVERIFY2(c.problems.isEmpty(), qPrintable(c.problems.join(u'|')));
    else
        QVERIFY2(c.problems.size() == 1 && c.problems[0].contains(problem), qPrintable(c.problems.join(u'|')));
}

void TestWebRoutes::isoTimes_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("text");
    const QTimeZone utc = QTimeZone::utc();
    // The 999 ms are dropped, not rounded: 11:42:05.999 UTC shows as 13:42:05 at +02:00.
    QTest::newRow("Berlin summer") << "Europe/Berlin" << QDateTime(QDate(2025, 6, 10), QTime(11, 42, 5, 999), utc)
                                   << "2025-06-10T13:42:05+02:00";
    // 23:00 UTC at +01:00 crosses into the next day, and New York at -05:00 falls back into the
    // previous day.
    QTest::newRow("Berlin winter") << "Europe/Berlin" << QDateTime(QDate(2025, 1, 10), QTime(23, 0), utc)
                                   << "2025-01-11T00:00:00+01:00";
    QTest::newRow("New York") << "America/New_York" << QDateTime(QDate(2025, 1, 10), QTime(3, 0), utc)
                              << "2025-01-09T22:00:00-05:00";
    // The offset keeps its minutes: +05:30 puts 03:00 UTC at 08:30.
    QTest::newRow("Kolkata") << "Asia/Kolkata" << QDateTime(QDate(2025, 1, 10), QTime(3, 0), utc)
                             << "2025-01-10T08:30:00+05:30";
}

void TestWebRoutes::isoTimes()
{
    QFETCH(QString, zone);
    QFETCH(QDateTime, moment);
    QFETCH(QString, text);
    const QByteArray old = qgetenv("TZ");
    // isoTime uses the process's local zone, so TZ is set and tzset() makes the C library reload
    // it.
    qputenv("TZ", zone.toLatin1());
    tzset();
    const QString got = web::isoTime(moment.toMSecsSinceEpoch());
    // TZ is restored before the comparison, because a failing QCOMPARE returns at once and would
    // leave later rows in the wrong zone.
    qputenv("TZ", old);
    tzset();
    QCOMPARE(got, text);
}

void TestWebRoutes::labelEscapes()
{
    // Backslash, double quote and newline each get a backslash, as Prometheus label values need.
    // The non-ASCII letter passes through as its UTF-8 bytes.
    QCOMPARE(web::escapeLabel(QStringLiteral("Roof \"A\"\\1\nx ä")), QByteArray("Roof \\\"A\\\"\\\\1\\nx \xc3\xa4"));
}

QTEST_GUILESS_MAIN(TestWebRoutes)
#include "tst_web_routes.moc"
