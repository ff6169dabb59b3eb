#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

// What a request asks for, told from its path and query alone: a pure
// function of untrusted text (fuzzed by fuzz_webroutes). Paths are matched
// whole against a fixed list, so no request names a file: a page or script
// is one of the resources listed here, never a path put together from the
// request.
//
//   /  /day  /month  /year     the page (one page; its script shows the view the path names)
//   /static/app.js, /static/charts.js, /static/style.css, /static/chart.min.js
//   /api/now  /api/alarms  /api/stream  /metrics
//   /api/day?date=2025-06-10   /api/links?date=2025-06-10   (default: today)
//   /api/month?month=2025-06   (default: this month)
//   /api/year?year=2025        (default: this year)
//
// Query keys other than those are ignored (a cache buster does no harm);
// a known key given twice, or a value not in its exact form, is refused.

enum class WebRoute {
    Refused, // status and error say why
    Page,
    Static,
    Now,
    Alarms,
    Stream,
    Metrics,
    Day,
    Month,
    Year,
    Links,
};

struct WebTarget {
    static constexpr int MaxPathLength = 256;
    static constexpr int MaxQueryLength = 512;

    WebRoute route = WebRoute::Refused;
    int status = 200;         // Refused: 400, 404 or 414
    QString error;            // Refused: one line, e.g. "date must be a day as 2025-06-10"
    const char *resource = nullptr;    // Page, Static: the resource (":/web/index.html")
    const char *contentType = nullptr; // Page, Static
    QDate date;               // Day, Links: the day asked for; null: today
    int year = 0;             // Month, Year: 0: this month / year
    int month = 0;            // Month: 1..12; 0: this month

    // Data of the plant: needs the token when the web view has one. The
    // pages and scripts hold none.
    bool needsToken() const { return route != WebRoute::Page && route != WebRoute::Static && route != WebRoute::Refused; }
    // Read from the history off the event loop.
    bool readsHistory() const
    {
        return route == WebRoute::Day || route == WebRoute::Month || route == WebRoute::Year
               || route == WebRoute::Links;
    }
};

// path and query as they came, percent-encoded (QUrl::FullyEncoded), the
// query without its '?'.
WebTarget parseTarget(const QString &path, const QString &query);

// Strict forms: "2025-06-10", "2025-06", "2025"; years 1970..9999.
// Invalid text gives a null date, or false.
QDate parseDay(QByteArrayView text);
bool parseMonth(QByteArrayView text, int &year, int &month);
bool parseYear(QByteArrayView text, int &year);
