/*
 * Turns a raw request path and query into a WebTarget. parseTarget checks the lengths, looks the
 * path up in kFixed by exact match, and for the four history routes pulls out their one query key
 * and parses it with the strict parseDay, parseMonth or parseYear. Each failure comes back through
 * refused() as a Refused target with a status and a one-line reason. The three parsers share
 * digits() and validYear().
 */
#include "web/webroutes.h"

#include <QList>

namespace {

// resource and contentType are set only for Page and Static rows, and are null for data routes.
struct Fixed {
    const char *path;
    WebRoute route;
    const char *resource;
    const char *contentType;
};

const Fixed kFixed[] = {
        {"/", WebRoute::Page, ":/web/index.html", "text/html; charset=utf-8"},
        {"/day", WebRoute::Page, ":/web/index.html", "text/html; charset=utf-8"},
        {"/month", WebRoute::Page, ":/web/index.html", "text/html; charset=utf-8"},
        {"/year", WebRoute::Page, ":/web/index.html", "text/html; charset=utf-8"},
        {"/static/app.js", WebRoute::Static, ":/web/app.js", "text/javascript; charset=utf-8"},
        {"/static/charts.js", WebRoute::Static, ":/web/charts.js", "text/javascript; charset=utf-8"},
        {"/static/style.css", WebRoute::Static, ":/web/style.css", "text/css; charset=utf-8"},
        {"/static/chart.min.js", WebRoute::Static, ":/web/chart.min.js", "text/javascript; charset=utf-8"},
        {"/api/now", WebRoute::Now, nullptr, nullptr},
        {"/api/alarms", WebRoute::Alarms, nullptr, nullptr},
        {"/api/stream", WebRoute::Stream, nullptr, nullptr},
        {"/metrics", WebRoute::Metrics, nullptr, nullptr},
        {"/api/day", WebRoute::Day, nullptr, nullptr},
        {"/api/month", WebRoute::Month, nullptr, nullptr},
        {"/api/year", WebRoute::Year, nullptr, nullptr},
        {"/api/links", WebRoute::Links, nullptr, nullptr},
};

// route stays at its default, Refused, and only status and error are filled.
WebTarget refused(int status, const QString &error)
{
    WebTarget t;
    t.status = status;
    t.error = error;
    return t;
}

// Reads exactly count characters from position from as a decimal number. Any non-digit, a sign or
// space included, fails. Callers check the text's size first, so the indices are in range. With at
// most four digits, the value cannot overflow.
bool digits(QByteArrayView text, qsizetype from, qsizetype count, int &value)
{
    value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool validYear(int year)
{
    return year >= 1970 && year <= 9999;
}

} // namespace

// The size test comes first, and the || chain stops there, so indices 4 and 7 exist when read.
// Text such as 2025-02-30 passes the form checks but gives an invalid QDate, hence a null one.
QDate parseDay(QByteArrayView text)
{
    int y = 0, m = 0, d = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(text, 0, 4, y) || !digits(text, 5, 2, m)
        || !digits(text, 8, 2, d) || !validYear(y))
        return {};
    return QDate(y, m, d); // null unless it exists
}

// The month range is checked here, since no QDate validates it.
bool parseMonth(QByteArrayView text, int &year, int &month)
{
    int y = 0, m = 0;
    if (text.size() != 7 || text[4] != '-' || !digits(text, 0, 4, y) || !digits(text, 5, 2, m) || !validYear(y)
        || m < 1 || m > 12)
        return false;
    year = y;
    month = m;
    return true;
}

bool parseYear(QByteArrayView text, int &year)
{
    int y = 0;
    if (text.size() != 4 || !digits(text, 0, 4, y) || !validYear(y))
        return false;
    year = y;
    return true;
}

WebTarget parseTarget(const QString &path, const QString &query)
{
    // Lengths are checked before any scan, so each request costs bounded work.
    if (path.size() > WebTarget::MaxPathLength || query.size() > WebTarget::MaxQueryLength)
        return refused(414, QStringLiteral("the address is too long"));
    const Fixed *found = nullptr;
    // Only an exact match counts, so /day/ or /DAY gives 404.
    for (const Fixed &f : kFixed) {
        if (path == QLatin1String(f.path)) {
            found = &f;
            break;
        }
    }
    if (!found)
        return refused(404, QStringLiteral("no such page"));

    WebTarget t;
    t.route = found->route;
    t.resource = found->resource;
    t.contentType = found->contentType;

    // Which key this route takes, if any.
    const char *key = nullptr;
    // Only the four history routes read a key. Any other route returns here, ignoring its query.
    switch (t.route) {
    case WebRoute::Day:
    case WebRoute::Links:
        key = "date";
        break;
    case WebRoute::Month:
        key = "month";
        break;
    case WebRoute::Year:
        key = "year";
        break;
    default:
        return t;
    }
    bool seen = false;
    QByteArray value;
    // Pairs are split before decoding, so an encoded %26 or %3D inside a value neither splits the
    // pair nor ends the name.
    const QByteArray bytes = query.toLatin1(); // FullyEncoded: ASCII only
    for (const QByteArray &pair : bytes.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        // A pair with no '=' counts as the name with an empty value. A bare "date" is seen, and
        // then falls back to today.
        const QByteArray name = QByteArray::fromPercentEncoding(eq < 0 ? pair : pair.left(eq));
        if (name != key)
            continue;
        // A repeat is refused even when identical: date=2025-06-10&date=2025-06-10 gives 400.
        if (seen)
            return refused(400, QStringLiteral("%1 is given twice").arg(QLatin1String(key)));
        seen = true;
        value = eq < 0 ? QByteArray() : QByteArray::fromPercentEncoding(pair.mid(eq + 1));
    }
    // An absent key or "date=" leaves date null and year and month at 0.
    if (!seen || value.isEmpty())
        return t; // today, this month, this year
    switch (t.route) {
    case WebRoute::Day:
    case WebRoute::Links:
        // Links shares the day form with Day.
        t.date = parseDay(value);
        if (!t.date.isValid())
            return refused(400, QStringLiteral("date must be a day as 2025-06-10"));
        break;
    case WebRoute::Month:
        if (!parseMonth(value, t.year, t.month))
            return refused(400, QStringLiteral("month must be a month as 2025-06"));
        break;
    case WebRoute::Year:
        if (!parseYear(value, t.year))
            return refused(400, QStringLiteral("year must be a year as 2025"));
        break;
    default:
        break;
    }
    return t;
}
