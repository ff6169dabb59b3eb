#include "rowchecks.h"

#include <QStringList>

#include <cmath>

namespace history::rows {

std::optional<qint64> integer(const SqliteStatement &s, int column, qint64 lo, qint64 hi)
{
    switch (s.type(column)) {
    case SqliteStatement::Type::Integer: {
        const qint64 v = s.int64(column);
        return v >= lo && v <= hi ? std::optional<qint64>(v) : std::nullopt;
    }
    case SqliteStatement::Type::Real: {
        // A column declared INTEGER keeps a real with a fraction as a real.
        const double v = s.real(column);
        // Within what a 64-bit integer holds ([-2^63, 2^63)) before it is made one.
        if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0) || v != std::floor(v))
            return std::nullopt;
        const qint64 i = qint64(v);
        return i >= lo && i <= hi ? std::optional<qint64>(i) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> number(const SqliteStatement &s, int column, double lo, double hi)
{
    const SqliteStatement::Type t = s.type(column);
    if (t != SqliteStatement::Type::Integer && t != SqliteStatement::Type::Real)
        return std::nullopt;
    const double v = s.real(column);
    if (!std::isfinite(v) || v < lo || v > hi)
        return std::nullopt;
    return v;
}

std::optional<qint64> time(const SqliteStatement &s, int column)
{
    return integer(s, column, MinTimeMs, MaxTimeMs);
}

std::optional<QDate> day(const SqliteStatement &s, int column)
{
    if (s.type(column) != SqliteStatement::Type::Text)
        return std::nullopt;
    const QString text = s.text(column);
    if (text.size() != 10)
        return std::nullopt;
    const QDate d = QDate::fromString(text, Qt::ISODate);
    // The round trip refuses what the parser forgives.
    if (!d.isValid() || d.toString(Qt::ISODate) != text)
        return std::nullopt;
    return d;
}

std::optional<QString> text(const SqliteStatement &s, int column)
{
    switch (s.type(column)) {
    case SqliteStatement::Type::Text:
        return s.text(column, 4 * MaxTextChars).left(MaxTextChars);
    case SqliteStatement::Type::Null:
        return QString();
    default:
        return std::nullopt;
    }
}

} // namespace history::rows

namespace history {

void SkippedRows::add(const char *table, qint64 count)
{
    if (count > 0)
        byTable[QString::fromLatin1(table)] += count;
}

void SkippedRows::add(const SkippedRows &other)
{
    for (auto it = other.byTable.cbegin(); it != other.byTable.cend(); ++it)
        byTable[it.key()] += it.value();
}

qint64 SkippedRows::total() const
{
    qint64 n = 0;
    for (qint64 count : byTable)
        n += count;
    return n;
}

QString SkippedRows::text() const
{
    if (byTable.isEmpty())
        return QStringLiteral("none");
    QStringList parts;
    for (auto it = byTable.cbegin(); it != byTable.cend(); ++it)
        parts << QStringLiteral("%1: %2").arg(it.key()).arg(it.value());
    const qint64 n = total();
    return QStringLiteral("%1 row%2 skipped: not understood (%3)")
            .arg(n)
            .arg(n == 1 ? QString() : QStringLiteral("s"), parts.join(QStringLiteral(", ")));
}

} // namespace history
