// The history file on disk: what is recognised as a history and what is
// refused and left byte for byte as it was, a link to the file and its
// lock, the permissions of a new file, and a file deleted or replaced while
// it is recorded into. Real files in temporary folders.
#include "history/historyfile.h"
#include "history/historyrecorder.h"
#include "history/historyschema.h"
#include "history/historystore.h"
#include "historysupport.h"
#include "readings/readingsstream.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace history;
using namespace historytest;

namespace {
const QDate kDay(2025, 6, 10);

// The messages of the category "brelvon.history".
QStringList g_messages;
QtMessageHandler g_previous = nullptr;
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "brelvon.history")
        g_messages << message;
    if (g_previous)
        g_previous(type, context, message);
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(cannot be read)");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// An SQLite database of another program, as that program left it.
bool makeForeignDatabase(const QString &path, int applicationId)
{
    SqliteDb db;
    const QByteArray sql = "CREATE TABLE note(text TEXT); INSERT INTO note VALUES ('mine');"
                           "PRAGMA user_version = 7; PRAGMA application_id = "
                           + QByteArray::number(applicationId);
    return db.open(path, SqliteDb::Mode::ReadWriteCreate) && db.exec(sql.constData());
}

// Bytes that begin as an SQLite file does and go on as noise; with the
// Brelvon mark at offset 68 (the application id) when asked.
QByteArray damagedDatabase(bool marked)
{
    QByteArray bytes(64 * 1024, '\0');
    QRandomGenerator random(20250610);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(random.bounded(256));
    bytes.replace(0, 16, QByteArray("SQLite format 3\0", 16));
    const quint32 mark = marked ? quint32(HistorySchema::ApplicationId) : 0;
    for (int i = 0; i < 4; ++i)
        bytes[68 + i] = char(mark >> (24 - 8 * i));
    return bytes;
}

QString modeOf(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    return QString::number(st.st_mode & 07777, 8);
}
} // namespace

class TestHistoryFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() { g_messages.clear(); }
    void refusedAndLeftAlone_data();
    void refusedAndLeftAlone();
    void recognisedAndOpened_data();
    void recognisedAndOpened();
    void damagedHistoryMovedAsideInOneLine_data();
    void damagedHistoryMovedAsideInOneLine();
    void linkSharesTheLock_data();
    void linkSharesTheLock();
    void permissions_data();
    void permissions();
    void deletedOrReplacedWhileRecording_data();
    void deletedOrReplacedWhileRecording();
};

void TestHistoryFiles::initTestCase()
{
    g_previous = qInstallMessageHandler(collect);
}

void TestHistoryFiles::cleanupTestCase()
{
    qInstallMessageHandler(g_previous);
}

// What is not recognisably a Brelvon history is never opened by SQLite,
// renamed or changed: one reason, and every byte as it was.
void TestHistoryFiles::refusedAndLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("param.ini") << "ini" << "it is not a history file (no SQLite database); left as it is";
    QTest::newRow("a few bytes") << "short" << "it is not a history file (no SQLite database); left as it is";
    QTest::newRow("another program's database")
            << "foreign" << "it is an SQLite database without the Brelvon mark (another program's, or damaged); left as it is";
    QTest::newRow("another program's database, with its own mark")
            << "foreign-id" << "it is an SQLite database of another program (application id 1234, version 7); left as it is";
    QTest::newRow("SQLite's header, a damaged body, no mark")
            << "damaged" << "it is an SQLite database without the Brelvon mark (another program's, or damaged); left as it is";
    QTest::newRow("a folder") << "folder" << "it is a folder, not a file";
    QTest::newRow("a named pipe") << "fifo" << "it is not a regular file (a device, a pipe or a socket); left as it is";
}

void TestHistoryFiles::refusedAndLeftAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    if (kind == QLatin1String("ini")) {
        QVERIFY(writeFile(path, "[Hosts]\r\nHost1IP=192.168.1.21\r\n[History]\r\nKeepRawDays=35\r\n"));
    } else if (kind == QLatin1String("short")) {
        QVERIFY(writeFile(path, "SQLite"));
    } else if (kind == QLatin1String("foreign")) {
        QVERIFY(makeForeignDatabase(path, 0));
    } else if (kind == QLatin1String("foreign-id")) {
        QVERIFY(makeForeignDatabase(path, 1234));
    } else if (kind == QLatin1String("damaged")) {
        QVERIFY(writeFile(path, damagedDatabase(false)));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    }
    const bool isFile = kind != QLatin1String("folder") && kind != QLatin1String("fifo");
    const QByteArray before = isFile ? contents(path) : QByteArray();
    const QStringList filesBefore = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

    HistoryStore store;
    const HistoryStore::Result r = store.open(path, 35, noonOf(kDay));
    QVERIFY(!r.ok);
    QCOMPARE(r.reason, reason);
    QVERIFY(!r.damaged);
    QVERIFY(!store.isOpen());
    // A second attempt (the recorder's retry) alike.
    QCOMPARE(store.open(path, 35, noonOf(kDay)).reason, reason);
    if (isFile)
        QCOMPARE(contents(path), before);
    // Nothing beside it either: no -wal, -shm, lock or damaged copy.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), filesBefore);
}

// What is ours to use: nothing there, an empty file, a history of any
// version, and one whose mark is still only in its write-ahead log (a
// monitor killed before SQLite's first checkpoint).
void TestHistoryFiles::recognisedAndOpened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a new path") << "new";
    QTest::newRow("an empty file") << "empty";
    QTest::newRow("a version-1 history") << "version1";
    QTest::newRow("the mark in the write-ahead log only") << "wal";
}

void TestHistoryFiles::recognisedAndOpened()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    if (kind == QLatin1String("empty")) {
        QVERIFY(writeFile(path, QByteArray()));
    } else if (kind == QLatin1String("version1")) {
        SqliteDb db;
        QVERIFY(db.open(path, SqliteDb::Mode::ReadWriteCreate));
        QVERIFY(HistorySchema::createVersion(db, 1));
    } else if (kind == QLatin1String("wal")) {
        // The file and its log copied as they lie on disk while SQLite has
        // them open: as a killed process leaves them.
        const QString live = dir.filePath(QStringLiteral("live.sqlite"));
        SqliteDb db;
        QVERIFY(db.open(live, SqliteDb::Mode::ReadWriteCreate));
        QVERIFY(db.scalarText("PRAGMA journal_mode = WAL") == QStringLiteral("wal"));
        QVERIFY(HistorySchema::createVersion(db, HistorySchema::CurrentVersion));
        QVERIFY(QFile::copy(live, path));
        QVERIFY(QFile::copy(live + QStringLiteral("-wal"), path + QStringLiteral("-wal")));
        QCOMPARE(contents(path).mid(68, 4), QByteArray(4, '\0')); // not in the file itself
        QCOMPARE(historyfile::recognise(path).kind, historyfile::Kind::Ours);
    }
    HistoryStore store;
    const HistoryStore::Result r = store.open(path, 35, noonOf(kDay));
    QVERIFY2(r.ok, qPrintable(r.reason));
    QVERIFY(!r.damaged);
    QVERIFY(writeBatch(store, {daily(noonOf(kDay), 1, 1234)}).ok);
    store.close();
    QCOMPARE(scalar(path, "PRAGMA application_id"), std::optional<qint64>(HistorySchema::ApplicationId));
    QCOMPARE(scalar(path, "PRAGMA user_version"), std::optional<qint64>(HistorySchema::CurrentVersion));
    QCOMPARE(scalar(path, "SELECT count(*) FROM answer"), std::optional<qint64>(1));
    QCOMPARE(integrityCheck(path), QStringLiteral("ok"));
    QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.damaged-*")}).isEmpty());
}

// A Brelvon history SQLite cannot read is moved aside whole, and said in
// one line: what, where, and where it went.
void TestHistoryFiles::damagedHistoryMovedAsideInOneLine_data()
{
    QTest::addColumn<bool>("readable");
    QTest::newRow("SQLite cannot read it") << false;
    QTest::newRow("it fails SQLite's check") << true;
}

void TestHistoryFiles::damagedHistoryMovedAsideInOneLine()
{
    QFETCH(bool, readable);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    QByteArray damaged = damagedDatabase(true);
    if (readable) {
        // A history of a few pages, one of them overwritten in the middle.
        {
            HistoryStore store;
            QVERIFY(store.open(path, 36500, noonOf(kDay)).ok);
            QList<Reading> answers;
            for (int i = 0; i < 2000; ++i)
                answers << daily(noonOf(kDay) + 1000 * i, 1 + i % 6, i);
            QVERIFY(writeBatch(store, answers).ok);
        }
        damaged = contents(path);
        QVERIFY(damaged.size() > 8 * 4096);
        damaged.replace(4 * 4096, 4096, QByteArray(4096, '\x5a'));
        QVERIFY(writeFile(path, damaged));
    } else {
        QVERIFY(writeFile(path, damaged));
    }
    g_messages.clear();
    ReadingsStream stream;
    HistoryRecorder recorder(stream, HistoryConfig{true, path, 35}, fastDurations());
    recorder.start();
    QTRY_VERIFY(recorder.status().recording);
    recorder.stop();

    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("history.sqlite.damaged-*")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(contents(dir.filePath(aside.first())), damaged);
    // The one line of the whole event.
    QCOMPARE(g_messages.size(), 1);
    const QString said = g_messages.first();
    QVERIFY2(said.startsWith(path + QStringLiteral(" is damaged: ")), qPrintable(said));
    QVERIFY(said.contains(dir.filePath(aside.first())));
    QVERIFY(said.endsWith(QStringLiteral(", recording into a new file")));
    QVERIFY(!said.contains(QLatin1Char('\n')));
    QCOMPARE(integrityCheck(path), QStringLiteral("ok"));
}

// Two monitors reaching one file by two paths: the second is refused, as
// on the same path.
void TestHistoryFiles::linkSharesTheLock_data()
{
    QTest::addColumn<bool>("fileFirst");
    QTest::newRow("a link to the file") << true;
    QTest::newRow("a link made before the file") << false;
}

void TestHistoryFiles::linkSharesTheLock()
{
    QFETCH(bool, fileFirst);
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("data/history.sqlite"));
    const QString link = dir.filePath(QStringLiteral("pv.sqlite"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("data"))));
    QVERIFY(QFile::link(real, link));

    HistoryStore first;
    QVERIFY(first.open(fileFirst ? real : link, 35, noonOf(kDay)).ok);
    QCOMPARE(first.path(), real);
    HistoryStore second;
    const HistoryStore::Result r = second.open(fileFirst ? link : real, 35, noonOf(kDay));
    QVERIFY2(!r.ok, "two stores write into one file");
    QVERIFY2(r.reason.startsWith(QStringLiteral("in use by another monitor")), qPrintable(r.reason));
    QVERIFY(!QFileInfo::exists(link + QStringLiteral(".lock")));
    first.close();
    QVERIFY(second.open(link, 35, noonOf(kDay)).ok);
}

// A new history and the files beside it: the owner's alone under a user's
// umask; the group may read under the service's (UMask=0027).
void TestHistoryFiles::permissions_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<QString>("mode");
    QTest::newRow("a user, umask 022") << 0022 << "600";
    QTest::newRow("a user, umask 002") << 0002 << "600";
    QTest::newRow("a user, umask 077") << 0077 << "600";
    QTest::newRow("the service, UMask=0027") << 0027 << "640";
}

void TestHistoryFiles::permissions()
{
    QFETCH(int, umask);
    QFETCH(QString, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const mode_t saved = ::umask(mode_t(umask));
    HistoryStore store;
    const HistoryStore::Result r = store.open(path, 35, noonOf(kDay));
    ::umask(saved);
    QVERIFY2(r.ok, qPrintable(r.reason));
    QVERIFY(writeBatch(store, {daily(noonOf(kDay), 1, 1234)}).ok);
    for (const char *suffix : {"", "-wal", "-shm", ".lock"})
        QCOMPARE(modeOf(path + QLatin1String(suffix)) + QLatin1String(suffix), mode + QLatin1String(suffix));
}

// Deleted, or moved away by log rotation, while the monitor records: the
// next batch notices, says so once, and starts a new file at the path.
void TestHistoryFiles::deletedOrReplacedWhileRecording_data()
{
    QTest::addColumn<bool>("rotated");
    QTest::newRow("deleted") << false;
    QTest::newRow("moved away by log rotation") << true;
}

void TestHistoryFiles::deletedOrReplacedWhileRecording()
{
    QFETCH(bool, rotated);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QString rotatedPath = path + QStringLiteral(".1");
    ManualClock clock(noonOf(kDay));
    ReadingsStream stream(clock);
    Durations d = fastDurations();
    d.historyBatchInterval = 3'600'000; // batches only when the test asks (sync)
    HistoryRecorder recorder(stream, HistoryConfig{true, path, 35}, d);
    recorder.start();
    const auto answer = [&](qint32 wh) {
        clock.advance(1000);
        stream.publish(Reading::energy(1, ReadingKind::DailyEnergy, wh, {}));
        stream.flush();
        recorder.sync();
    };
    answer(1000);
    QVERIFY(recorder.status().recording);
    QCOMPARE(scalar(path, "SELECT count(*) FROM answer"), std::optional<qint64>(1));

    if (rotated) {
        QVERIFY(QFile::rename(path, rotatedPath));
    } else {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
    }
    answer(2000);
    answer(3000);
    QVERIFY(recorder.status().recording);
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(scalar(path, "SELECT count(*) FROM answer"), std::optional<qint64>(2));
    QCOMPARE(scalar(path, "SELECT min(value) FROM answer"), std::optional<qint64>(2000));
    QStringList said;
    for (const QString &m : std::as_const(g_messages))
        if (m.contains(QStringLiteral("deleted or replaced")))
            said << m;
    QCOMPARE(said, QStringList{path + QStringLiteral(" was deleted or replaced while recording; recording into a new file there")});
    recorder.stop();
    if (rotated) {
        // The rotated file is whole, with what was written before.
        QCOMPARE(integrityCheck(rotatedPath), QStringLiteral("ok"));
        QCOMPARE(scalar(rotatedPath, "SELECT count(*) FROM answer"), std::optional<qint64>(1));
    }
    QCOMPARE(integrityCheck(path), QStringLiteral("ok"));
}

QTEST_GUILESS_MAIN(TestHistoryFiles)
#include "tst_history_files.moc"
