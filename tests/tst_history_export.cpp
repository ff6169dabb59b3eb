// The exports of the real brelvon executable, run as from cron: no display,
// a German locale, standard output or a file; and the monitor recording from
// loopback inverters, then exporting what they sent.
#include "history/historystore.h"
#include "historysupport.h"

#include <QProcess>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace history;
using namespace historytest;

namespace {
const QDate kDay(2025, 6, 10);
qint64 utc(int h, int mi, int s = 0)
{
    return QDateTime(kDay, QTime(h, mi, s), Qt::UTC).toMSecsSinceEpoch();
}

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The executable without a display, in UTC, with a comma as the locale's
// decimal separator; as the user "nobody" when asked (the test runs as root).
Run brelvon(const QStringList &args, bool asNobody = false)
{
    QProcess p;
    if (asNobody) {
        p.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(127);
        });
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(BRELVON_BINARY), args);
    Run r;
    if (!p.waitForFinished(60000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}
} // namespace

class TestHistoryExport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void answersToStandardOutput();
    void dailyYieldsToAFile();
    void failures_data();
    void failures();
    void monitorRecordsThenExports();
    void writtenInPlace_data();
    void writtenInPlace();
    void historyAndItsFilesRefused_data();
    void historyAndItsFilesRefused();
    void readingNeedsWhatThisUserMayNotDo();

private:
    QTemporaryDir m_dir;
    QString m_db;
};

void TestHistoryExport::initTestCase()
{
    m_db = m_dir.filePath(QStringLiteral("history.sqlite"));
    HistoryStore store;
    QVERIFY(store.open(m_db, 36500, utc(6, 0)).ok);
    PendingBatch batch;
    std::array<QString, 7> names{QString(), QStringLiteral("Roof \"East\""), QStringLiteral("Roof, South")};
    batch.hasNames = true;
    batch.names = names;
    batch.namesMs = utc(5, 0);
    batch.add(at(utc(11, 59, 58), Reading::status(1, 3, {})));
    PowerParameters p;
    p.blocks[PowerParameters::DcInput1] = {3124, 812, 2537};
    p.blocks[PowerParameters::DcInput3] = {5, 7, 1};
    p.blocks[PowerParameters::AcPhase2] = {2301, 1205, 2772};
    batch.add(at(utc(11, 59, 59) + 500, Reading::powerParameters(2, p, double(p.inverterPowerKw()), {})));
    batch.add(daily(utc(12, 0), 1, 23456));
    batch.add(total(utc(12, 0, 1), 2, 1'000'000));
    batch.add(total(utc(18, 0, 1), 2, 1'004'500));
    batch.add(daily(utc(12, 0) + MsPerDay, 1, 777)); // the next day: not asked for
    QVERIFY(store.write(batch).ok);
}

void TestHistoryExport::answersToStandardOutput()
{
    const Run r = brelvon({"--export-csv", "-", "--from", "2025-06-10", "--to", "2025-06-10", "--history", m_db});
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.code, 0);
    const QByteArray expected = "time,slot,inverter,quantity,value,unit\r\n"
                                "2025-06-10T11:59:58+00:00,1,\"Roof \"\"East\"\"\",status,3,\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",dc1_voltage,312.4,V\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",dc1_current,8.12,A\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",dc1_power,2537,W\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",dc2_voltage,0,V\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",dc2_current,0,A\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",dc2_power,0,W\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",dc3_voltage,0.5,V\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",dc3_current,0.07,A\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",dc3_power,1,W\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",ac1_voltage,0,V\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",ac1_current,0,A\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",ac1_power,0,W\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",ac2_voltage,230.1,V\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",ac2_current,12.05,A\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",ac2_power,2772,W\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",ac3_voltage,0,V\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",ac3_current,0,A\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",ac3_power,0,W\r\n"
                                "2025-06-10T11:59:59+00:00,2,\"Roof, South\",inverter_power,2.538,kW\r\n"
                                "2025-06-10T12:00:00+00:00,1,\"Roof \"\"East\"\"\",daily_energy,23456,Wh\r\n"
                                "2025-06-10T12:00:01+00:00,2,\"Roof, South\",total_energy,1000000,Wh\r\n"
                                "2025-06-10T18:00:01+00:00,2,\"Roof, South\",total_energy,1004500,Wh\r\n";
    QCOMPARE(r.out, expected);
}

void TestHistoryExport::dailyYieldsToAFile()
{
    const QString file = m_dir.filePath(QStringLiteral("daily.csv"));
    // The history named by the param.ini given, as the monitor would record it.
    const QString ini = m_dir.filePath(QStringLiteral("param.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[History]\nPath=" + m_db.toUtf8() + "\nEnabled=0\n");
    f.close();
    const Run r = brelvon({"--export-daily-csv", file, "--from", "2025-06-09", "--to", "2025-06-11", "--config", ini});
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray());
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readAll(), QByteArray("date,slot,inverter,yield_Wh\r\n"
                                       "2025-06-10,0,Plant,27956\r\n"
                                       "2025-06-10,1,\"Roof \"\"East\"\"\",23456\r\n"
                                       "2025-06-10,2,\"Roof, South\",4500\r\n"
                                       "2025-06-11,0,Plant,777\r\n"
                                       "2025-06-11,1,\"Roof \"\"East\"\"\",777\r\n"));
}

void TestHistoryExport::failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString out = QStringLiteral("@OUT@");
    QTest::newRow("no such history") << QStringList{"--export-csv", out, "--history", "@DIR@/none.sqlite"} << 1
                                     << "brelvon: @DIR@/none.sqlite does not exist";
    QTest::newRow("a damaged history") << QStringList{"--export-daily-csv", out, "--history", "@DIR@/garbage.sqlite"}
                                       << 1 << "brelvon: @DIR@/garbage.sqlite: damaged file (file is not a database)";
    QTest::newRow("a folder for a history") << QStringList{"--export-csv", out, "--history", "@DIR@"} << 1
                                            << "brelvon: @DIR@ is a folder, not a history file\n";
    QTest::newRow("folder of the file missing")
            << QStringList{"--export-csv", "@DIR@/missing/out.csv", "--history", "@DB@"} << 1
            << "brelvon: cannot write @DIR@/missing/out.csv: ";
    QTest::newRow("wrong date") << QStringList{"--export-csv", out, "--from", "10.06.2025", "--history", "@DB@"} << 2
                                << "brelvon: --from \"10.06.2025\" is not a day (YYYY-MM-DD, today or yesterday) (see brelvon --help)";
    QTest::newRow("to before from") << QStringList{"--export-csv", out, "--from", "today", "--to", "yesterday"} << 2
                                    << "brelvon: --to ";
    QTest::newRow("unknown option") << QStringList{"--export-csv", out, "--fast"} << 2
                                    << "brelvon: Unknown option 'fast'. (see brelvon --help)";
}

void TestHistoryExport::failures()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QFile garbage(dir.filePath(QStringLiteral("garbage.sqlite")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(8192, 'g'));
    garbage.close();
    const QString out = dir.filePath(QStringLiteral("out.csv"));
    for (QString &a : args)
        a.replace(QStringLiteral("@OUT@"), out).replace(QStringLiteral("@DIR@"), dir.path()).replace(QStringLiteral("@DB@"), m_db);
    message.replace(QStringLiteral("@DIR@"), dir.path());

    const Run r = brelvon(args);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.startsWith(message.toUtf8()), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(r.out.isEmpty());
    // Nothing left that could pass for an export, not even a temporary file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"garbage.sqlite"});
}

// As a new user would try it: the monitor with Auto-Read against inverters,
// ended as a service is, then the export shows what they sent. Runs on the
// product's timings (the first connection comes after 10 s).
void TestHistoryExport::monitorRecordsThenExports()
{
    TestPeer peer;
    peer.setReplies({{kStatusRequest, statusReply(5)},
                     {kPowerRequest, powerReply({{{3999, 1234, 4321}}})},
                     {kDailyRequest, energyReply(31337)},
                     {kTotalRequest, energyReply(2'000'000)}});
    TestPeer panel;
    const QString db = m_dir.filePath(QStringLiteral("monitor.sqlite"));
    const QString ini = m_dir.filePath(QStringLiteral("monitor.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QString text = QStringLiteral("[Hosts]\nHost1Name=Roof East 1\nHost1IP=127.0.0.1\nHost1Port=%1\n").arg(peer.port());
    for (int slot = 2; slot <= 6; ++slot)
        text += QStringLiteral("Host%1IP=Null\n").arg(slot);
    text += QStringLiteral("[Panel]\nPanelIP=127.0.0.1\nPanelPort=%1\n[History]\nPath=%2\n").arg(panel.port()).arg(db);
    f.write(text.toUtf8());
    f.close();

    QProcess monitor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    monitor.setProcessEnvironment(env);
    monitor.start(QStringLiteral(BRELVON_BINARY), {"--auto-read", "--config", ini});
    QVERIFY(monitor.waitForStarted());
    // Slot 1's part of the first cycle: status, power, daily and total energy.
    QTRY_VERIFY_WITH_TIMEOUT(peer.frames(8).size() >= 4, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(panel.frames(9).size() >= 3, 10000);
    ::kill(pid_t(monitor.processId()), SIGTERM);
    QVERIFY(monitor.waitForFinished(30000));
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    QVERIFY(monitor.readAllStandardError().contains("brelvon.history: recording into " + db.toUtf8()));

    const Run r = brelvon({"--export-csv", "-", "--from", "today", "--history", db});
    QCOMPARE(r.code, 0);
    for (const QByteArray row : {",1,Roof East 1,status,5,\r\n", ",1,Roof East 1,dc1_voltage,399.9,V\r\n",
                                 ",1,Roof East 1,dc1_current,12.34,A\r\n", ",1,Roof East 1,inverter_power,4.321,kW\r\n",
                                 ",1,Roof East 1,daily_energy,31337,Wh\r\n",
                                 ",1,Roof East 1,total_energy,2000000,Wh\r\n"})
        QVERIFY2(r.out.contains(row), row.constData());
    const Run daily = brelvon({"--export-daily-csv", "-", "--history", db});
    QVERIFY2(daily.out.endsWith(",1,Roof East 1,31337\r\n"), daily.out.constData());
}

// A device or a named pipe is written into as a shell's ">" would, never
// replaced: run as root, a rename onto /dev/null replaces it for everyone.
void TestHistoryExport::writtenInPlace_data()
{
    QTest::addColumn<bool>("device");
    QTest::newRow("a character device (as /dev/null)") << true;
    QTest::newRow("a named pipe") << false;
}

void TestHistoryExport::writtenInPlace()
{
    QFETCH(bool, device);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out"));
    const QByteArray name = QFile::encodeName(target);
    int reader = -1;
    if (device) {
        if (::geteuid() != 0)
            QSKIP("making a device needs root");
        QVERIFY(::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0); // what /dev/null is
    } else {
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    }
    const Run r = brelvon({"--export-daily-csv", target, "--from", "2025-06-10", "--to", "2025-06-10", "--history", m_db});
    QByteArray received;
    char buffer[4096];
    for (ssize_t n; reader >= 0 && (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        received.append(buffer, n);
    if (reader >= 0)
        ::close(reader);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.code, 0);
    struct stat st{};
    QVERIFY(::stat(name.constData(), &st) == 0);
    QVERIFY2(device ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode), "replaced by a regular file");
    if (!device)
        QVERIFY2(received.startsWith("date,slot,inverter,yield_Wh\r\n2025-06-10,0,Plant,27956\r\n"), received.constData());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList{"out"});
}

// The history, by whatever name, and the files that belong to it are never
// an export's output: refused in one line, every one of them as it was.
void TestHistoryExport::historyAndItsFilesRefused_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("part");
    QTest::newRow("the history") << "@H@" << "the history file @H@, which an export only reads";
    QTest::newRow("a link to it") << "@DIR@/link.sqlite" << "the history file @H@, which an export only reads";
    QTest::newRow("another name of it") << "@DIR@/hard.sqlite" << "the history file @H@, which an export only reads";
    QTest::newRow("its write-ahead log") << "@H@-wal" << "@H@-wal, which belongs to the history file @H@";
    QTest::newRow("its shared memory") << "@H@-shm" << "@H@-shm, which belongs to the history file @H@";
    QTest::newRow("its lock") << "@H@.lock" << "@H@.lock, which belongs to the history file @H@";
}

void TestHistoryExport::historyAndItsFilesRefused()
{
    QFETCH(QString, target);
    QFETCH(QString, part);
    QTemporaryDir dir;
    const QString h = dir.filePath(QStringLiteral("history.sqlite"));
    target.replace(QStringLiteral("@H@"), h).replace(QStringLiteral("@DIR@"), dir.path());
    part.replace(QStringLiteral("@H@"), h);
    // Recorded into while the export runs: the log, its index and the lock are there.
    HistoryStore store;
    QVERIFY(store.open(h, 36500, utc(6, 0)).ok);
    QVERIFY(writeBatch(store, {daily(utc(12, 0), 1, 23456)}).ok);
    QVERIFY(QFile::link(h, dir.filePath(QStringLiteral("link.sqlite"))));
    QVERIFY(::link(QFile::encodeName(h).constData(), QFile::encodeName(dir.filePath(QStringLiteral("hard.sqlite"))).constData()) == 0);
    struct stat before{};
    QVERIFY(::stat(QFile::encodeName(target).constData(), &before) == 0);

    const Run r = brelvon({"--export-daily-csv", target, "--from", "2025-06-10", "--history", h});
    QCOMPARE(r.code, 1);
    QCOMPARE(QString::fromLocal8Bit(r.err), QStringLiteral("brelvon: cannot write %1: it is %2\n").arg(target, part));
    struct stat after{};
    QVERIFY(::stat(QFile::encodeName(target).constData(), &after) == 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_size, before.st_size);
    store.close();
    QCOMPARE(integrityCheck(h), QStringLiteral("ok"));
    QCOMPARE(scalar(h, "SELECT count(*) FROM answer"), std::optional<qint64>(1));
}

// The service's history, read by a user who may read it but not write
// beside it: SQLite cannot make the -wal and -shm files it needs, and the
// export says so plainly, with the path.
void TestHistoryExport::readingNeedsWhatThisUserMayNotDo()
{
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString folder = dir.filePath(QStringLiteral("service"));
    QVERIFY(QDir().mkpath(folder));
    const QString h = folder + QStringLiteral("/history.sqlite");
    {
        HistoryStore store;
        QVERIFY(store.open(h, 36500, utc(6, 0)).ok);
        QVERIFY(writeBatch(store, {daily(utc(12, 0), 1, 23456)}).ok);
    }
    QVERIFY(!QFileInfo::exists(h + QStringLiteral("-wal")));
    QVERIFY(::chmod(QFile::encodeName(h).constData(), 0644) == 0);
    const bool root = ::geteuid() == 0;
    if (!root)
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);

    const Run r = brelvon({"--export-daily-csv", "-", "--from", "2025-06-10", "--history", h}, root);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    QCOMPARE(r.code, 1);
    QCOMPARE(QString::fromLocal8Bit(r.err),
             QStringLiteral("brelvon: %1 cannot be read by this user: SQLite must make its -wal and -shm files in %2, "
                            "where this user may not write (permission denied)\n")
                     .arg(h, folder));
    QCOMPARE(r.out, QByteArray());
}

QTEST_GUILESS_MAIN(TestHistoryExport)
#include "tst_history_export.moc"
