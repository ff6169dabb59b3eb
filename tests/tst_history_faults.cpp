// When the history file cannot be used: a read-only folder, a full disk, a
// second monitor holding the file, a damaged file, a recording process
// killed at any moment. The monitor goes on, says so once, and records
// again once it can. Mounts happen in the test's own mount namespace
// (entered before any thread starts), so nothing outside the test sees them.
#include "history/csvexport.h"
#include "history/historyqueries.h"
#include "history/historyrecorder.h"
#include "history/historyschema.h"
#include "formfixture.h"
#include "historysupport.h"
#include "app/widgets.h"
#include "readings/readingsstream.h"

#include <QApplication>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace history;
using namespace historytest;

namespace {
bool g_privateMounts = false;

// The messages of the category "brelvon.history", as they reach stderr.
QStringList g_messages;
QStringList g_warnings; // of them, the warnings
QtMessageHandler g_previous = nullptr;
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "brelvon.history") {
        g_messages << message;
        if (type == QtWarningMsg)
            g_warnings << message;
    }
    if (g_previous)
        g_previous(type, context, message);
}

QStringList warningsAbout(const QString &path)
{
    QStringList out;
    for (const QString &m : g_messages)
        if (m.startsWith(QStringLiteral("not recording into ") + path))
            out << m;
    return out;
}

bool mountTmpfs(const QString &dir, const QByteArray &options)
{
    return ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, options.constData()) == 0;
}

bool remount(const QString &dir, unsigned long flags, const QByteArray &options)
{
    return ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", MS_REMOUNT | flags, options.constData()) == 0;
}

// The monitor window against loopback inverters that answer daily energy.
struct Monitor {
    explicit Monitor(const QString &historyPath)
        : fixture(QString(), fastDurations()),
          recorder(*fixture.core->readings(), HistoryConfig{true, historyPath, 35}, fixture.durations)
    {
        for (int slot = 1; slot <= 6; ++slot)
            fixture.peer[slot]->setReplies({{kDailyRequest, energyReply(1000 + slot)}});
    }
    // Asks inverter 1 for its daily energy and waits for the readout.
    bool answers()
    {
        fixture.form->widgets().slot[1].DailyEnergy->setText(QString());
        QTest::mouseClick(fixture.form->widgets().slot[1].SBD, Qt::LeftButton);
        return QTest::qWaitFor([&] { return fixture.text(QStringLiteral("DailyEnergy_1")) == "1001 Wh"; }, 5000);
    }
    FormFixture fixture;
    HistoryRecorder recorder;
};
} // namespace

class TestHistoryFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init()
    {
        g_messages.clear();
        g_warnings.clear();
    }
    void readOnlyFolder();
    void folderCannotBeMade();
    void diskFull();
    void secondMonitorHoldsTheFile();
    void damagedFileMovedAside();
    void killedWhileRecording();
    void answerWrittenWithinTwoSeconds_data();
    void answerWrittenWithinTwoSeconds();
    void stopTriesTheFileOnceMore();
    void stopSaysWhatIsDropped();

private:
    QTemporaryDir m_dir;
};

void TestHistoryFaults::initTestCase()
{
    qApp->setQuitOnLastWindowClosed(false);
    g_previous = qInstallMessageHandler(collect);
}

void TestHistoryFaults::cleanupTestCase()
{
    qInstallMessageHandler(g_previous);
}

void TestHistoryFaults::readOnlyFolder()
{
    if (!g_privateMounts)
        QSKIP("needs a private mount namespace (root)");
    const QString dir = m_dir.filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(mountTmpfs(dir, "size=4m"));
    QVERIFY(remount(dir, MS_RDONLY, "size=4m"));
    const QString path = dir + QStringLiteral("/history.sqlite");

    Monitor m(path);
    m.recorder.start();
    QVERIFY(m.fixture.showAndConnect());
    QTRY_VERIFY(m.recorder.status().reason.contains(QStringLiteral("is not writable (Read-only file system)")));
    QVERIFY(!m.recorder.status().recording);
    QVERIFY(m.recorder.status().text().startsWith(QStringLiteral("not recording: the folder ")));
    QVERIFY(m.answers()); // the monitor goes on
    QVERIFY(m.answers());
    // Retried every 200 ms meanwhile, said once.
    QTest::qWait(3 * fastDurations().historyRetryInterval);
    QCOMPARE(warningsAbout(path).size(), 1);
    QVERIFY(warningsAbout(path).first().contains(dir));

    // Writable again: the next retry records, the answers kept meanwhile too.
    QVERIFY(remount(dir, 0, "size=4m"));
    QTRY_VERIFY(m.recorder.status().recording);
    m.fixture.core->readings()->flush();
    m.recorder.stop();
    QCOMPARE(scalar(path, "SELECT count(*) FROM answer WHERE kind = 2"), std::optional<qint64>(2));
    QVERIFY(::umount(QFile::encodeName(dir).constData()) == 0);
}

void TestHistoryFaults::folderCannotBeMade()
{
    // A file stands where the folder should be.
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    const QString path = blocker + QStringLiteral("/sub/history.sqlite");
    Monitor m(path);
    m.recorder.start();
    QVERIFY(m.fixture.showAndConnect());
    QTRY_VERIFY(m.recorder.status().reason.startsWith(QStringLiteral("the folder ") + blocker));
    QVERIFY(m.answers());
    QCOMPARE(warningsAbout(path).size(), 1);
}

void TestHistoryFaults::diskFull()
{
    if (!g_privateMounts)
        QSKIP("needs a private mount namespace (root)");
    const QString dir = m_dir.filePath(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(mountTmpfs(dir, "size=256k"));
    const QString path = dir + QStringLiteral("/history.sqlite");
    {
        // Leave the file what a few pages need, then fill the rest.
        Monitor m(path);
        m.recorder.start();
        QTRY_VERIFY(m.recorder.status().recording);
        QFile filler(dir + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        QVERIFY(m.fixture.showAndConnect());
        // Answers until the file cannot grow: "disk full", and the monitor goes on.
        QTRY_VERIFY_WITH_TIMEOUT((m.answers(), m.recorder.status().reason == QStringLiteral("disk full")), 30000);
        QVERIFY(m.answers());
        QCOMPARE(warningsAbout(path).size(), 1);
        QVERIFY(warningsAbout(path).first().endsWith(QStringLiteral(": disk full (the monitor goes on; trying again every 0.2 s)")));

        // Room again: recording goes on with what waited.
        QVERIFY(QFile::remove(filler.fileName()));
        QTRY_VERIFY(m.recorder.status().recording);
        QVERIFY(m.answers());
        m.fixture.core->readings()->flush();
        m.recorder.stop();
    }
    QCOMPARE(integrityCheck(path), QStringLiteral("ok"));
    QVERIFY(scalar(path, "SELECT count(*) FROM answer").value_or(0) >= 3);
    QVERIFY(::umount(QFile::encodeName(dir).constData()) == 0);
}

void TestHistoryFaults::secondMonitorHoldsTheFile()
{
    // The real monitor, with no inverter to talk to, records into the file.
    const QString path = m_dir.filePath(QStringLiteral("shared.sqlite"));
    const QString ini = m_dir.filePath(QStringLiteral("first.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[Hosts]\nHost1IP=Null\nHost2IP=Null\nHost3IP=Null\nHost4IP=Null\nHost5IP=Null\n"
                           "Host6IP=Null\n[Panel]\nPanelIP=Null\n[History]\nPath=%1\n")
                    .arg(path)
                    .toUtf8());
    f.close();
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(BRELVON_BINARY), {QStringLiteral("--config"), ini});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY(QFileInfo::exists(path + QStringLiteral(".lock")) && QFileInfo::exists(path));

    Monitor second(path);
    second.recorder.start();
    QVERIFY(second.fixture.showAndConnect());
    const QString expected = QStringLiteral("in use by another monitor (pid %1)").arg(first.processId());
    QTRY_COMPARE(second.recorder.status().reason, expected);
    QVERIFY(second.answers());
    QCOMPARE(warningsAbout(path).size(), 1);

    // The first is killed; its lock is stale, and the second takes over.
    ::kill(pid_t(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished());
    QTRY_VERIFY(second.recorder.status().recording);
    second.fixture.core->readings()->flush();
    second.recorder.stop();
    QCOMPARE(scalar(path, "SELECT count(*) FROM answer WHERE kind = 2"), std::optional<qint64>(1));
    QCOMPARE(integrityCheck(path), QStringLiteral("ok"));
}

void TestHistoryFaults::damagedFileMovedAside()
{
    const QString path = m_dir.filePath(QStringLiteral("damaged.sqlite"));
    QByteArray garbage(64 * 1024, '\0');
    for (qsizetype i = 0; i < garbage.size(); ++i)
        garbage[i] = char(QRandomGenerator::global()->bounded(256));
    // A Brelvon history (SQLite's header, the mark at offset 68) that SQLite cannot read.
    garbage.replace(0, 16, QByteArray("SQLite format 3\0", 16));
    for (int i = 0; i < 4; ++i)
        garbage[68 + i] = char(quint32(HistorySchema::ApplicationId) >> (24 - 8 * i));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(garbage);
    f.close();

    Monitor m(path);
    m.recorder.start();
    QTRY_VERIFY(m.recorder.status().recording);
    QVERIFY(m.fixture.showAndConnect());
    QVERIFY(m.answers());
    m.fixture.core->readings()->flush();
    m.recorder.stop();

    const QStringList aside = QDir(m_dir.path()).entryList({QStringLiteral("damaged.sqlite.damaged-*")});
    QCOMPARE(aside.size(), 1);
    QFile kept(m_dir.filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), garbage); // never deleted, never changed
    QCOMPARE(scalar(path, "SELECT count(*) FROM answer WHERE kind = 2"), std::optional<qint64>(1));
    bool said = false;
    for (const QString &message : g_messages)
        said |= message.startsWith(path + QStringLiteral(" is damaged: ")) && message.contains(aside.first());
    QVERIFY2(said, qPrintable(g_messages.join(QLatin1Char('\n'))));
}

// The simulated plant's back-fill records through the same writer as the
// monitor; it is killed at moments spread over its run, again and again.
void TestHistoryFaults::killedWhileRecording()
{
    const QString path = m_dir.filePath(QStringLiteral("killed.sqlite"));
    qint64 kept = 0;
    QRandomGenerator random(20250610);
    for (int round = 0; round < 8; ++round) {
        QProcess child;
        child.start(QStringLiteral(BRELVON_SIM_BINARY),
                    {QStringLiteral("--backfill"), path, QStringLiteral("--days"), QStringLiteral("40"),
                     QStringLiteral("--seed"), QString::number(round), QStringLiteral("--quiet")});
        QVERIFY(child.waitForStarted());
        // Once it records, a moment later: within a batch, a commit or a checkpoint.
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardError()).contains("recording into"), 20000);
        QTest::qWait(int(random.bounded(0, 600)));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QCOMPARE(integrityCheck(path), QStringLiteral("ok"));
        // Each round's run is kept, ended at its last batch: never stopped.
        QCOMPARE(scalar(path, "SELECT count(*) FROM monitor_run WHERE stop_ms IS NULL AND last_ms >= start_ms"),
                 std::optional<qint64>(round + 1));
        const qint64 rows = scalar(path, "SELECT count(*) FROM answer").value_or(-1);
        QVERIFY2(rows >= kept, qPrintable(QStringLiteral("%1 rows after round %2, %3 before").arg(rows).arg(round).arg(kept)));
        kept = rows;
    }
    QVERIFY(kept > 0);
}

// A killed monitor loses at most 2 s of answers and alarms: the batch
// they are in is due at most 2 s after the first of them came, even after
// link events alone that may wait longer, and reaches the file without
// the monitor stopping. On the product's durations.
void TestHistoryFaults::answerWrittenWithinTwoSeconds_data()
{
    QTest::addColumn<bool>("linkEventFirst");
    QTest::addColumn<bool>("alarm");
    QTest::newRow("an answer") << false << false;
    QTest::newRow("a link event, then an answer") << true << false;
    QTest::newRow("a link event, then an alarm") << true << true;
}

void TestHistoryFaults::answerWrittenWithinTwoSeconds()
{
    QFETCH(bool, linkEventFirst);
    QFETCH(bool, alarm);
    const Durations &product = Durations::product();
    QCOMPARE_LE(product.historyBatchInterval, 2000);
    const QString path = m_dir.filePath(QStringLiteral("due-%1-%2.sqlite").arg(linkEventFirst).arg(alarm));
    ReadingsStream stream;
    HistoryRecorder recorder(stream, HistoryConfig{true, path, 35}, product);
    recorder.start();
    QTRY_VERIFY(recorder.status().recording);
    QCOMPARE(recorder.writeDue(), QDeadlineTimer(QDeadlineTimer::Forever));
    if (linkEventFirst) {
        stream.publish(Reading::linkEvent(2, ReadingKind::Disconnected));
        stream.flush();
        QVERIFY(!recorder.writeDue().isForever());
    }
    const quint64 batches = recorder.status().batchesWritten;
    if (alarm) {
        recorder.recordAlarm(AlarmEvent{AlarmKind::Unreachable, 2, QStringLiteral("Roof"), true,
                                        QDateTime::currentMSecsSinceEpoch(), QDateTime::currentMSecsSinceEpoch(),
                                        QStringLiteral("no connection")});
    } else {
        stream.publish(Reading::energy(1, ReadingKind::DailyEnergy, 1234, {}));
        stream.flush();
    }
    const QDeadlineTimer bound(product.historyBatchInterval); // taken after it came
    const QDeadlineTimer due = recorder.writeDue();
    // Forever: written already, which is sooner still.
    QVERIFY(!due.isForever() || recorder.status().batchesWritten > batches);
    QVERIFY2(due.isForever() || due <= bound,
             qPrintable(QStringLiteral("due %1 ms after it came").arg(due.remainingTime() - bound.remainingTime()
                                                                       + product.historyBatchInterval)));
    const char *sql = alarm ? "SELECT count(*) FROM alarm" : "SELECT count(*) FROM answer";
    QTRY_COMPARE_WITH_TIMEOUT(scalar(path, sql), std::optional<qint64>(1), 60000);
    QCOMPARE(scalar(path, "SELECT count(*) FROM link_event"), std::optional<qint64>(linkEventFirst ? 1 : 0));
    recorder.stop();
}

// Stopped while the file cannot be used (another monitor holds it, the
// disk is full) and before the next retry: the file is tried once more.
void TestHistoryFaults::stopTriesTheFileOnceMore()
{
    const QString path = m_dir.filePath(QStringLiteral("once-more.sqlite"));
    QLockFile other(path + QStringLiteral(".lock"));
    QVERIFY(other.tryLock(0));
    ReadingsStream stream;
    Durations d = fastDurations();
    d.historyRetryInterval = 3'600'000;
    HistoryRecorder recorder(stream, HistoryConfig{true, path, 35}, d);
    recorder.start();
    QTRY_VERIFY(recorder.status().reason.startsWith(QStringLiteral("in use by another monitor")));
    stream.publish(Reading::energy(1, ReadingKind::DailyEnergy, 1234, {}));
    stream.publish(Reading::energy(2, ReadingKind::DailyEnergy, 2345, {}));
    stream.flush();
    recorder.sync();
    other.unlock();
    recorder.stop();
    QCOMPARE(scalar(path, "SELECT count(*) FROM answer"), std::optional<qint64>(2));
    QVERIFY(g_warnings.filter(QStringLiteral("dropped")).isEmpty());
}

// ...and when that fails too, what is lost is said in one warning: how
// many answers and events, waiting since when (local time and offset).
void TestHistoryFaults::stopSaysWhatIsDropped()
{
    const QString path = m_dir.filePath(QStringLiteral("dropped.sqlite"));
    QLockFile other(path + QStringLiteral(".lock"));
    QVERIFY(other.tryLock(0));
    const qint64 first = QDateTime(QDate(2025, 6, 10), QTime(12, 0, 5)).toMSecsSinceEpoch();
    ManualClock clock(first);
    ReadingsStream stream(clock);
    Durations d = fastDurations();
    d.historyRetryInterval = 3'600'000;
    HistoryRecorder recorder(stream, HistoryConfig{true, path, 35}, d);
    recorder.start();
    QTRY_VERIFY(recorder.status().reason.startsWith(QStringLiteral("in use by another monitor")));
    stream.publish(Reading::energy(1, ReadingKind::DailyEnergy, 1234, {}));
    clock.advance(2000);
    stream.publish(Reading::linkEvent(3, ReadingKind::Disconnected));
    stream.publish(Reading::energy(2, ReadingKind::DailyEnergy, 2345, {}));
    stream.flush();
    recorder.recordAlarm(AlarmEvent{AlarmKind::Unreachable, 3, QStringLiteral("Roof"), true, clock.nowMs(),
                                    clock.nowMs(), QStringLiteral("no connection")});
    recorder.sync();
    g_warnings.clear();
    recorder.stop();
    QCOMPARE(g_warnings.size(), 1);
    QCOMPARE(g_warnings.first(),
             QStringLiteral("not recording into %1 at the stop (in use by another monitor (pid %2)): 2 answers, "
                            "1 link event and 1 alarm waiting since %3 are dropped")
                     .arg(path)
                     .arg(QCoreApplication::applicationPid())
                     .arg(QString::fromLatin1(isoLocalTime(first))));
    QVERIFY(!QFileInfo::exists(path));
}

int main(int argc, char **argv)
{
    // A mount namespace of our own, before any thread exists; mounts made by
    // the tests stay inside it and end with the process.
    g_privateMounts = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
                      && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QApplication app(argc, argv);
    TestHistoryFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history_faults.moc"
