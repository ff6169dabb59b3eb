// The alarm monitor's part of the Plant window: link health in the Links
// view, and the Alarms view on the alarms the history keeps.

#include "alarms/alarmmonitor.h"
#include "service/alarmhistory.h"
#include "history/historyrecorder.h"
#include "plant/alarmviews.h"
#include "plant/linksview.h"
#include "plant/plantroles.h"
#include "plantfixture.h"

#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

using namespace historytest;
using namespace planttest;
using namespace plant;

namespace {
const QDate kDay(2025, 6, 10);

QVariant cell(const QAbstractItemModel *m, int row, int column, int role = Qt::DisplayRole)
{
    return m->index(row, column).data(role);
}

AlarmEvent alarmEvent(AlarmKind kind, int slot, bool raised, qint64 timeMs, qint64 raisedMs, const char *text)
{
    return AlarmEvent{kind, slot, QStringLiteral("Roof %1").arg(slot), raised, timeMs, raisedMs, QString::fromLatin1(text)};
}

// A window whose context has the monitor's columns and view.
struct Watched {
    explicit Watched(const QString &path) : f(path, at(kDay, 12, 0))
    {
        WatchedPlant plant = WatchedPlant::numbered();
        plant.switchedOff[2] = true;
        monitor = std::make_unique<AlarmMonitor>(f.stream, plant, AlarmSettings(), f.context.durations);
        monitor->start();
        f.context.linksExtensions.append(linkHealthColumns(*monitor));
        f.context.extraViews.append(alarmsView(*monitor));
    }
    PlantFixture f;
    std::unique_ptr<AlarmMonitor> monitor;
};
} // namespace

class TestPlantAlarms : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void linkHealthInTheLinksView();
    void alarmsFromTheHistory();
    void alarmsViewFollowsTheMonitor();
    void unreadableAlarmsShowTheReason();

private:
    QTemporaryDir m_dir;
};

void TestPlantAlarms::linkHealthInTheLinksView()
{
    const QString path = m_dir.filePath(QStringLiteral("health.sqlite"));
    QCOMPARE(writeHistory(path, {linkAt(at(kDay, 6, 0), 1, ReadingKind::Connected)}), QString());
    Watched w(path);
    PlantWindow *window = w.f.open();
    const LinksModel *m = window->linksView()->linksModel();
    const int base = LinksModel::BaseColumns;
    QCOMPARE(m->columnCount(), base + 5);
    QCOMPARE(m->headerData(base, Qt::Horizontal).toString(), QStringLiteral("Last answer"));
    QCOMPARE(m->headerData(base + 4, Qt::Horizontal).toString(), QStringLiteral("Connected today"));

    // Link 1 answers a status request after 12 ms; link 3 fails to connect.
    QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
    w.f.stream.publish(Reading::linkEvent(1, ReadingKind::Connected));
    w.f.clock.set(at(kDay, 12, 0, 1));
    w.f.stream.publish(Reading::requestSent(1, Command::Status, true));
    w.f.clock.advance(12);
    w.f.stream.publish(Reading::status(1, 3, {}));
    w.f.stream.publish(Reading::linkError(3, 10061, QStringLiteral("Connection refused")));
    w.f.clock.set(at(kDay, 12, 0, 31));
    w.f.stream.flush();
    QTRY_COMPARE(cell(m, 0, base + 1, ValueRole), QVariant(qint64(1)));
    QTRY_VERIFY(!changed.isEmpty()); // views are told
    QTRY_COMPARE(cell(m, 0, base).toString(), QStringLiteral("12:00:01 (29 s ago)"));
    QCOMPARE(cell(m, 0, base + 3, ValueRole).toDouble(), 12.0);
    QCOMPARE(cell(m, 0, base + 3).toString(), QStringLiteral("12 / 12"));
    QCOMPARE(cell(m, 0, base + 2, ValueRole), QVariant(qint64(0)));
    QCOMPARE(cell(m, 0, base, Qt::ToolTipRole).toString(), w.monitor->linkHealthText(1));
    QCOMPARE(cell(m, 2, base + 2, ValueRole), QVariant(qint64(1)));
    QCOMPARE(cell(m, 2, base).toString(), QStringLiteral("none yet"));
    // Switched off with "Null": nothing to tell.
    for (int c = base; c < base + 5; ++c)
        QVERIFY(!cell(m, 1, c).isValid());
    // The panel's row is there with its own figures.
    QCOMPARE(cell(m, PanelSlot - 1, base + 1, ValueRole), QVariant(qint64(0)));
}

void TestPlantAlarms::alarmsFromTheHistory()
{
    // Kept by an earlier run: one still active, one cleared yesterday, one
    // cleared 40 days ago (past the list).
    const QString path = m_dir.filePath(QStringLiteral("kept.sqlite"));
    QCOMPARE(writeHistory(path, {linkAt(at(kDay, 6, 0), 1, ReadingKind::Connected)}), QString());
    const qint64 day = 86'400'000;
    const qint64 now = at(kDay, 12, 0);
    {
        HistoryStore store;
        QVERIFY(store.open(path, 36500, now).ok);
        PendingBatch batch;
        for (const AlarmEvent &e : {
                     alarmEvent(AlarmKind::Silent, 4, true, now - 41 * day, now - 41 * day, "Roof 4: no answer"),
                     alarmEvent(AlarmKind::Silent, 4, false, now - 40 * day, now - 41 * day, "Roof 4: answers"),
                     alarmEvent(AlarmKind::Underperforming, 3, true, now - 2 * day, now - 2 * day, "Roof 3: at 40 %"),
                     alarmEvent(AlarmKind::Underperforming, 3, false, now - day, now - 2 * day, "Roof 3: at 95 %"),
                     alarmEvent(AlarmKind::UnexpectedState, 6, true, now - 3 * day, now - 3 * day,
                                "Roof 6: reports unknown state 9"),
             })
            batch.addAlarm(e);
        QVERIFY(store.write(batch).ok);
    }
    Watched w(path);
    PlantWindow *window = w.f.open();
    auto *table = window->findChild<QTableView *>(QStringLiteral("alarmsTable"));
    QVERIFY(table);
    const QAbstractItemModel *m = table->model();
    QTRY_COMPARE(m->rowCount(), 2);
    const auto row = [&](int r) {
        QStringList cells;
        for (int c = 0; c < AlarmsModel::Columns; ++c)
            cells << cell(m, r, c).toString();
        return cells;
    };
    const auto clock = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    // The active one first, though raised before the other.
    QCOMPARE(row(0), (QStringList{"active", clock(now - 3 * day), "", "Roof 6", "unexpected state",
                                  "Roof 6: reports unknown state 9"}));
    QCOMPARE(row(1), (QStringList{"cleared", clock(now - 2 * day), clock(now - day), "Roof 3", "underperforming",
                                  "Roof 3: at 40 %"}));
    QCOMPARE(cell(m, 1, AlarmsModel::Text, Qt::ToolTipRole).toString(), QStringLiteral("Roof 3: at 40 %\nRoof 3: at 95 %"));
}

void TestPlantAlarms::alarmsViewFollowsTheMonitor()
{
    const QString path = m_dir.filePath(QStringLiteral("alarms.sqlite"));
    QCOMPARE(writeHistory(path, {linkAt(at(kDay, 6, 0), 1, ReadingKind::Connected)}), QString());
    Watched w(path);
    HistoryConfig config;
    config.enabled = true;
    config.path = path;
    HistoryRecorder recorder(w.f.stream, config, w.f.context.durations);
    recorder.start();
    AlarmHistory keeper(*w.monitor, recorder);
    w.f.context.recorder = &recorder;
    PlantWindow *window = w.f.open();
    QTabWidget *tabs = window->tabs();
    const int at = tabs->indexOf(window->findChild<QWidget *>(QStringLiteral("AlarmsView")));
    QVERIFY(at > tabs->indexOf(window->linksView()));
    QCOMPARE(tabs->tabText(at + 1), QStringLiteral("&Store"));
    auto *table = window->findChild<QTableView *>(QStringLiteral("alarmsTable"));
    QVERIFY(table);
    QCOMPARE(table->model()->rowCount(), 0);

    w.f.stream.publish(Reading::status(4, 9, {}));
    w.f.stream.flush();
    QTRY_COMPARE(table->model()->rowCount(), 1);
    QCOMPARE(cell(table->model(), 0, AlarmsModel::State).toString(), QStringLiteral("active"));
    QCOMPARE(cell(table->model(), 0, AlarmsModel::Kind).toString(), QStringLiteral("unexpected state"));
    QCOMPARE(cell(table->model(), 0, AlarmsModel::Link, ValueRole), QVariant(4));

    // Valid states for two periods clear it.
    w.f.stream.publish(Reading::status(4, 3, {}));
    w.f.clock.advance(2 * w.f.context.durations.autoReadPeriod());
    w.f.stream.publish(Reading::status(4, 3, {}));
    w.f.stream.flush();
    QTRY_COMPARE(cell(table->model(), 0, AlarmsModel::State).toString(), QStringLiteral("cleared"));
    QCOMPARE(table->model()->rowCount(), 1);
    window->close();
    recorder.stop();
}

void TestPlantAlarms::unreadableAlarmsShowTheReason()
{
    const QString path = m_dir.filePath(QStringLiteral("damaged.sqlite"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, 'x'));
    f.close();
    Watched w(path);
    PlantWindow *window = w.f.open();
    auto *view = window->findChild<QWidget *>(QStringLiteral("AlarmsView"));
    QVERIFY(view);
    auto *reason = view->findChild<QLabel *>(QStringLiteral("reason"));
    QVERIFY(reason);
    QTRY_VERIFY(!reason->text().isEmpty());
    QVERIFY2(reason->text().contains(path), qPrintable(reason->text()));
}

QTEST_MAIN(TestPlantAlarms)
#include "tst_plant_alarms.moc"
