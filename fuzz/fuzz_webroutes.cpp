// A request's target is untrusted: any path and query must be told apart
// without a crash, and what comes back is within its bounds: a known route
// or a refusal with a 4xx status and a reason, a day that exists, a month
// of 1..12, a resource only for a page or a script.
#include "web/webroutes.h"

#include <QUrl>

#include <cstdint>
#include <cstdlib>

namespace {

void check(const WebTarget &t)
{
    if (t.route == WebRoute::Refused) {
        if (t.status < 400 || t.status > 499 || t.error.isEmpty())
            std::abort();
        return;
    }
    const bool file = t.route == WebRoute::Page || t.route == WebRoute::Static;
    if (file != (t.resource != nullptr) || (t.resource && !QByteArrayView(t.resource).startsWith(":/web/")))
        std::abort();
    if (!t.date.isNull() && (!t.date.isValid() || t.date.year() < 1970 || t.date.year() > 9999))
        std::abort();
    if (t.month < 0 || t.month > 12 || (t.year != 0 && (t.year < 1970 || t.year > 9999)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // As the server has them: the path and the query of the request's URL.
    const QUrl url = QUrl::fromEncoded(bytes);
    check(parseTarget(url.path(QUrl::FullyEncoded), url.query(QUrl::FullyEncoded)));
    // And the raw halves, whatever the URL parser makes of them.
    const qsizetype mark = bytes.indexOf('?');
    const QString path = QString::fromLatin1(mark < 0 ? bytes : bytes.left(mark));
    const QString query = mark < 0 ? QString() : QString::fromLatin1(bytes.mid(mark + 1));
    check(parseTarget(path, query));
    QDate day = parseDay(bytes);
    if (!day.isNull() && !day.isValid())
        std::abort();
    int year = 0, month = 0;
    if (parseMonth(bytes, year, month) && (month < 1 || month > 12))
        std::abort();
    return 0;
}
