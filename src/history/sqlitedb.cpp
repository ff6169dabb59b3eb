#include "sqlitedb.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_done(other.m_done), m_code(other.m_code)
{
}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_done = other.m_done;
        m_code = other.m_code;
    }
    return *this;
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

void SqliteStatement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index, value);
}

void SqliteStatement::bind(int index, double value)
{
    sqlite3_bind_double(m_stmt, index, value);
}

void SqliteStatement::bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bindUtf8(int index, const QByteArray &utf8)
{
    sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bindBlob(int index, const QByteArray &bytes)
{
    sqlite3_bind_blob(m_stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
}

bool SqliteStatement::step()
{
    if (!m_stmt) {
        m_code = SQLITE_MISUSE;
        return false;
    }
    m_code = sqlite3_step(m_stmt);
    if (m_code == SQLITE_ROW)
        return true;
    m_done = m_code == SQLITE_DONE;
    if (!m_done && m_db)
        m_db->noteError(m_code);
    return false;
}

bool SqliteStatement::run()
{
    while (step()) {
    }
    const bool ok = m_done;
    reset();
    return ok;
}

void SqliteStatement::reset()
{
    // The error of a failed step was taken by step(); reset() repeats it.
    sqlite3_reset(m_stmt);
    m_done = false;
}

qint64 SqliteStatement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

QString SqliteStatement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return data ? QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column)) : QString();
}

QString SqliteStatement::text(int column, int maxBytes) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!data)
        return {};
    int n = sqlite3_column_bytes(m_stmt, column);
    if (n > maxBytes) {
        n = std::max(0, maxBytes);
        while (n > 0 && (static_cast<unsigned char>(data[n]) & 0xC0) == 0x80) // a continuation byte
            --n;
    }
    return QString::fromUtf8(data, n);
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

SqliteStatement::Type SqliteStatement::type(int column) const
{
    static_assert(SQLITE_INTEGER == 1 && SQLITE_FLOAT == 2 && SQLITE_TEXT == 3 && SQLITE_BLOB == 4 && SQLITE_NULL == 5);
    return Type(sqlite3_column_type(m_stmt, column));
}

SqliteDb::~SqliteDb()
{
    close();
}

bool SqliteDb::open(const QString &path, Mode mode)
{
    close();
    const int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
                      | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int code = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
    if (code != SQLITE_OK) {
        noteError(code);
        close();
        return false;
    }
    // A damaged file must surface as an error code, not as a crash or an
    // endless loop; these make SQLite check more of what it reads.
    sqlite3_extended_result_codes(m_db, 1);
    m_code = SQLITE_OK;
    m_message.clear();
    return true;
}

void SqliteDb::close()
{
    if (m_db) {
        // Statements are owned by their holders, who are gone before this.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

bool SqliteDb::exec(const char *sql)
{
    if (!m_db)
        return false;
    const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        noteError(code);
        return false;
    }
    return true;
}

SqliteStatement SqliteDb::prepare(const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (!m_db)
        return {};
    const int code = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (code != SQLITE_OK) {
        noteError(code);
        sqlite3_finalize(stmt);
        return {};
    }
    return SqliteStatement(this, stmt);
}

std::optional<qint64> SqliteDb::scalar(const char *sql)
{
    SqliteStatement s = prepare(sql);
    if (!s.isValid() || !s.step())
        return std::nullopt;
    return s.int64(0);
}

std::optional<QString> SqliteDb::scalarText(const char *sql)
{
    SqliteStatement s = prepare(sql);
    if (!s.isValid() || !s.step())
        return std::nullopt;
    return s.text(0);
}

void SqliteDb::noteError(int code)
{
    m_code = code;
    const char *text = m_db ? sqlite3_errmsg(m_db) : nullptr;
    m_message = QString::fromUtf8(text ? text : sqlite3_errstr(code));
    if (m_message.isEmpty() || m_message == QLatin1String("not an error"))
        m_message = QString::fromUtf8(sqlite3_errstr(code));
}

QString sqliteReason(int code, const QString &message)
{
    switch (code & 0xff) {
    case SQLITE_FULL:
        return QStringLiteral("disk full");
    case SQLITE_READONLY:
        return QStringLiteral("read-only (%1)").arg(message);
    case SQLITE_CANTOPEN:
        return QStringLiteral("cannot open the file (%1)").arg(message);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("in use by another program (%1)").arg(message);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("damaged file (%1)").arg(message);
    case SQLITE_IOERR:
        return QStringLiteral("input/output error (%1)").arg(message);
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("permission denied (%1)").arg(message);
    default:
        return message;
    }
}

bool sqliteIsDamage(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}
