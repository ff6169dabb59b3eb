#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;
class SqliteDb;

// A thin owner of one SQLite connection and its prepared statements, with
// the library's own result codes kept (SQLITE_FULL, SQLITE_BUSY, ...), so
// that the store can tell a full disk from a damaged file. Every call that
// can fail returns false / nullopt and leaves the code and message in
// lastCode() / lastError(). One connection is used by one thread at a time.

class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(SqliteDb *db, sqlite3_stmt *stmt) : m_db(db), m_stmt(stmt) {}
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;
    ~SqliteStatement();

    bool isValid() const { return m_stmt != nullptr; }

    // Parameters count from 1, as in SQL.
    void bind(int index, qint64 value);
    void bind(int index, int value) { bind(index, qint64(value)); }
    void bind(int index, double value);
    void bind(int index, const QString &value);
    void bindUtf8(int index, const QByteArray &utf8); // text already in UTF-8
    void bindBlob(int index, const QByteArray &bytes);
    void bindNull(int index);

    // Runs one step: true when a row is ready, false at the end (done()) or
    // on an error (resultCode(), also noted on the connection).
    bool step();
    bool done() const { return m_done; }
    int resultCode() const { return m_code; }
    // step() until done; true unless an error came.
    bool run();
    // Ready to run again with new bindings (bindings are kept until rebound).
    void reset();

    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    // At most the first maxBytes bytes of a text (cut before a character
    // that would not fit whole): a huge value costs no more than that.
    QString text(int column, int maxBytes) const;
    bool isNull(int column) const;
    // The storage class of a column's value in the current row, whatever
    // the column was declared as (a file may hold text where numbers belong).
    enum class Type { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 }; // SQLite's own numbers
    Type type(int column) const;

private:
    SqliteDb *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    bool m_done = false;
    int m_code = 0;
};

class SqliteDb {
public:
    enum class Mode { ReadOnly, ReadWriteCreate };

    SqliteDb() = default;
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;
    ~SqliteDb();

    // Opens path. On failure the connection is closed again and lastCode()
    // says why (SQLITE_CANTOPEN for a missing file or folder, ...).
    bool open(const QString &path, Mode mode);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    sqlite3 *handle() const { return m_db; }

    // Runs one or more statements without results.
    bool exec(const char *sql);
    // A prepared statement; invalid on error.
    SqliteStatement prepare(const char *sql);
    // The first column of the first row of sql as an integer, or as text.
    std::optional<qint64> scalar(const char *sql);
    std::optional<QString> scalarText(const char *sql);

    // The primary result code of the last failed call (SQLITE_FULL, ...),
    // its extended code and a message with the library's text.
    int lastCode() const { return m_code & 0xff; }
    int lastExtendedCode() const { return m_code; }
    QString lastError() const { return m_message; }
    void noteError(int code); // records the connection's current error
    void restoreError(int code, const QString &message) { m_code = code; m_message = message; }

private:
    sqlite3 *m_db = nullptr;
    int m_code = 0;
    QString m_message;
};

// What an SQLite result code means for the store, in words for people:
// "disk full", "file is not a database", ...
QString sqliteReason(int code, const QString &message);
// True for the codes that mean the file itself is damaged.
bool sqliteIsDamage(int code);
