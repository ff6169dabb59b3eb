// A history file is untrusted input: rows that a newer Brelvon, a hand edit
// or damage left (a slot 1000, text where numbers belong, NULL, infinity, a
// negative count, a time of the year 300000, a huge text) are skipped by
// every reader and counted in the Store view, and change nothing else the
// Plant window shows or exports; the monitor's own reads of the file (open
// alarms, yields) and its writes go on. Text cells of every CSV that a
// spreadsheet would run as a formula are written as text.
#include "history/csvexport.h"
#include "history/historyschema.h"
#include "plant/dayview.h"
#include "plant/linksview.h"
#include "plant/periodview.h"
#include "plant/plantloader.h"
#include "plant/storeview.h"
#include "plantfixture.h"

#include <QApplication>
#include <QBuffer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

using namespace history;
using namespace historytest;
using namespace planttest;
using namespace plant;

namespace damaged {
const QDate kDay(2025, 6, 10);

// Every cell of a model, as shown.
QStringList cells(const QAbstractItemModel *m)
{
    QStringList out;
    for (int c = 0; c < m->columnCount(); ++c)
        out << m->headerData(c, Qt::Horizontal).toString();
    for (int r = 0; r < m->rowCount(); ++r)
        for (int c = 0; c < m->columnCount(); ++c)
            out << m->index(r, c).data().toString();
    return out;
}

// What the Plant window shows and exports of kDay, its month and year.
struct Shown {
    QStringList curve, yields, month, year, links, outages;
    QByteArray answersCsv, yieldsCsv, linksCsv;
    QList<StoredAlarm> alarms;
    QString skipped; // the Store view's "Rows skipped"

    bool operator==(const Shown &o) const
    {
        return curve == o.curve && yields == o.yields && month == o.month && year == o.year && links == o.links
               && outages == o.outages && answersCsv == o.answersCsv && yieldsCsv == o.yieldsCsv
               && linksCsv == o.linksCsv && alarms == o.alarms;
    }
};

Shown shownBy(const QString &path, const QString &exports)
{
    Shown s;
    PlantFixture f(path, at(kDay, 18, 0));
    PlantWindow *w = f.open();
    if (!QTest::qWaitFor([&] { return !w->dayView()->isLoading(); }))
        return s;
    s.curve = cells(w->dayView()->curveModel());
    s.yields = cells(w->dayView()->yieldsModel());
    for (PeriodView *v : {w->monthView(), w->yearView()}) {
        w->tabs()->setCurrentWidget(v);
        if (!QTest::qWaitFor([&] { return v->hasLoaded(); }))
            return s;
    }
    s.month = cells(w->monthView()->model());
    s.year = cells(w->yearView()->model());
    w->tabs()->setCurrentWidget(w->linksView());
    if (!QTest::qWaitFor([&] { return !w->linksView()->isLoading() && w->linksView()->day().isValid(); }))
        return s;
    s.links = cells(w->linksView()->linksModel());
    s.outages = cells(w->linksView()->outagesModel());
    s.linksCsv = linksCsv(w->linksView()->linksModel()->links());
    const auto read = [](const QString &file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("unreadable");
    };
    const QString answers = exports + QStringLiteral("-answers.csv"), yields = exports + QStringLiteral("-yields.csv");
    const QString error = w->loader().exportCsv(CsvKind::Answers, kDay, kDay, answers).result()
                          + w->loader().exportCsv(CsvKind::DailyYields, kDay.addDays(-9), kDay, yields).result();
    s.answersCsv = error.isEmpty() ? read(answers) : error.toUtf8();
    s.yieldsCsv = error.isEmpty() ? read(yields) : error.toUtf8();
    const auto alarms = w->loader().alarms(at(kDay, 18, 0), 30).result();
    s.alarms = alarms.data.value_or(QList<StoredAlarm>{});
    QSignalSpy stored(w->storeView(), &StoreView::loaded);
    w->tabs()->setCurrentWidget(w->storeView());
    if (stored.isEmpty() && !stored.wait())
        return s;
    s.skipped = w->storeView()->valueOf(QStringLiteral("Rows skipped"));
    return s;
}

// Drops the NOT NULL constraints of the tables (as a foreign or hand-made
// file may lack them), so that NULLs can be put where numbers belong.
bool loosen(const QString &path)
{
    SqliteDb db;
    return db.open(path, SqliteDb::Mode::ReadWriteCreate)
           && db.exec("PRAGMA writable_schema = ON; "
                      "UPDATE sqlite_schema SET sql = replace(sql, 'NOT NULL', '') WHERE type = 'table'; "
                      "PRAGMA writable_schema = OFF;");
}
} // namespace damaged

using namespace damaged;

class TestPlantDamaged : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void damagedRowsAreSkipped_data();
    void damagedRowsAreSkipped();
    void formulaCellsAreText_data();
    void formulaCellsAreText();

private:
    QString writeGood(const QString &name);

    QTemporaryDir m_dir;
    Shown m_good;
};

// A day of inverter 1 (a power bucket, a yield, its link up from 06:00),
// an alarm, names; a file with the current tables, without NOT NULL.
QString TestPlantDamaged::writeGood(const QString &name)
{
    const QString path = m_dir.filePath(name);
    if (!writeHistory(path, {linkAt(at(kDay, 6, 0), 1, ReadingKind::Connected), power(at(kDay, 12, 0), 1, 3000),
                             daily(at(kDay, 12, 1), 1, 5000), errorAt(at(kDay, 9, 0), 7, 10061, QStringLiteral("Connection refused")),
                             linkAt(at(kDay, 9, 30), 7, ReadingKind::Connected)})
                 .isEmpty())
        return {};
    HistoryStore store;
    if (!store.open(path, 36500, at(kDay, 18, 0)).ok)
        return {};
    PendingBatch batch;
    batch.addAlarm(AlarmEvent{AlarmKind::Unreachable, 2, QStringLiteral("Roof 2"), true, at(kDay, 10, 0), at(kDay, 10, 0),
                              QStringLiteral("Roof 2: unreachable since 10:00")});
    if (!store.write(batch).ok)
        return {};
    store.close();
    return loosen(path) ? path : QString();
}

void TestPlantDamaged::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString good = writeGood(QStringLiteral("good.sqlite"));
    QVERIFY(!good.isEmpty());
    m_good = shownBy(good, m_dir.filePath(QStringLiteral("good")));
    QCOMPARE(m_good.skipped, QStringLiteral("none"));
    QVERIFY(m_good.curve.contains(QStringLiteral("3.000")));
    QVERIFY(m_good.answersCsv.contains("dc1_power,3000,W"));
    QCOMPARE(m_good.alarms.size(), 1);
}

void TestPlantDamaged::damagedRowsAreSkipped_data()
{
    // %T: noon of kDay (a 5-minute mark), %D: kDay; the expected text of
    // the Store view ("none": a row no view reads, or harmless).
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("skipped");
    const auto one = [](const char *table) { return QStringLiteral("1 row skipped: not understood (%1: 1)").arg(QLatin1String(table)); };
    const char *none = "none";
    // power_5min: bucket_ms, slot, samples, sum_kw, min_kw, max_kw
    QTest::newRow("curve: slot 1000") << "INSERT INTO power_5min VALUES (%T, 1000, 3, 3.0, 1.0, 1.0)" << one("power_5min");
    QTest::newRow("curve: slot -1") << "INSERT INTO power_5min VALUES (%T, -1, 3, 3.0, 1.0, 1.0)" << one("power_5min");
    QTest::newRow("curve: slot as text") << "INSERT INTO power_5min VALUES (%T, 'two', 3, 3.0, 1.0, 1.0)" << one("power_5min");
    QTest::newRow("curve: no samples") << "INSERT INTO power_5min VALUES (%T, 2, 0, 3.0, 1.0, 1.0)" << one("power_5min");
    QTest::newRow("curve: negative samples") << "INSERT INTO power_5min VALUES (%T, 2, -4, -3.0, 1.0, 1.0)" << one("power_5min");
    QTest::newRow("curve: infinite sum") << "INSERT INTO power_5min VALUES (%T, 2, 1, 9e999, 1.0, 1.0)" << one("power_5min");
    QTest::newRow("curve: NULL power") << "INSERT INTO power_5min VALUES (%T, 2, 1, NULL, 1.0, 1.0)" << one("power_5min");
    QTest::newRow("curve: power of no inverter") << "INSERT INTO power_5min VALUES (%T, 2, 1, 1e300, 1.0, 1e300)" << one("power_5min");
    QTest::newRow("curve: power as text") << "INSERT INTO power_5min VALUES (%T, 2, 1, 'lots', 1.0, 1.0)" << one("power_5min");
    QTest::newRow("curve: bucket off its mark") << "INSERT INTO power_5min VALUES (%T + 1, 2, 1, 1.0, 1.0, 1.0)" << one("power_5min");
    QTest::newRow("curve: bucket as text") << "INSERT INTO power_5min VALUES ('noon', 2, 1, 1.0, 1.0, 1.0)" << none;
    // answer: t_ms, slot, kind, value; power_answer: t_ms, slot, 18 counts
    QTest::newRow("answer: slot 1000") << "INSERT INTO answer VALUES (%T, 1000, 0, 3)" << one("answer");
    QTest::newRow("answer: kind 9") << "INSERT INTO answer VALUES (%T, 2, 9, 3)" << one("answer");
    QTest::newRow("answer: kind of a power answer") << "INSERT INTO answer VALUES (%T, 2, 1, 3)" << one("answer");
    QTest::newRow("answer: status code 300") << "INSERT INTO answer VALUES (%T, 2, 0, 300)" << one("answer");
    QTest::newRow("answer: energy beyond 32 bits") << "INSERT INTO answer VALUES (%T, 2, 3, 5000000000)" << one("answer");
    QTest::newRow("answer: value NULL") << "INSERT INTO answer VALUES (%T, 2, 2, NULL)" << one("answer");
    QTest::newRow("answer: value as text") << "INSERT INTO answer VALUES (%T, 2, 2, 'x')" << one("answer");
    QTest::newRow("power answer: slot 1000")
            << "INSERT INTO power_answer VALUES (%T, 1000, 1,1,1, 1,1,1, 1,1,1, 1,1,1, 1,1,1, 1,1,1)" << one("power_answer");
    QTest::newRow("power answer: count 70000")
            << "INSERT INTO power_answer VALUES (%T, 2, 70000,1,1, 1,1,1, 1,1,1, 1,1,1, 1,1,1, 1,1,1)" << one("power_answer");
    QTest::newRow("power answer: negative count")
            << "INSERT INTO power_answer VALUES (%T, 2, 1,1,1, 1,1,-1, 1,1,1, 1,1,1, 1,1,1, 1,1,1)" << one("power_answer");
    QTest::newRow("power answer: count as text")
            << "INSERT INTO power_answer VALUES (%T, 2, 1,1,1, 1,1,1, 1,1,1, 1,1,1, 1,1,1, 1,1,'x')" << one("power_answer");
    QTest::newRow("power answer: count 1.5")
            << "INSERT INTO power_answer VALUES (%T, 2, 1.5,1,1, 1,1,1, 1,1,1, 1,1,1, 1,1,1, 1,1,1)" << one("power_answer");
    // daily_yield: day, slot, name, yield_wh, source, daily_max_wh, total_min_wh, total_max_wh
    QTest::newRow("yield: slot 1000") << "INSERT INTO daily_yield VALUES (%D, 1000, 'x', 5, 'daily', 5, NULL, NULL)" << one("daily_yield");
    QTest::newRow("yield: negative") << "INSERT INTO daily_yield VALUES (%D, 2, 'x', -5, 'daily', 5, NULL, NULL)" << one("daily_yield");
    QTest::newRow("yield: beyond a counter") << "INSERT INTO daily_yield VALUES (%D, 2, 'x', 9e18, 'daily', 5, NULL, NULL)" << one("daily_yield");
    QTest::newRow("yield: as text") << "INSERT INTO daily_yield VALUES (%D, 2, 'x', 'much', 'daily', 5, NULL, NULL)" << one("daily_yield");
    QTest::newRow("yield: NULL") << "INSERT INTO daily_yield VALUES (%D, 2, 'x', NULL, 'daily', 5, NULL, NULL)" << one("daily_yield");
    QTest::newRow("yield: day 31 June") << "INSERT INTO daily_yield VALUES ('2025-06-31', 2, 'x', 5, 'daily', 5, NULL, NULL)"
                                        << one("daily_yield");
    QTest::newRow("yield: day with a tail") << "INSERT INTO daily_yield VALUES ('2025-06-10x', 2, 'x', 5, 'daily', 5, NULL, NULL)"
                                            << one("daily_yield");
    QTest::newRow("yield: name as a blob") << "INSERT INTO daily_yield VALUES ('2025-06-09', 2, x'00ff', 5, 'daily', 5, NULL, NULL)"
                                           << one("daily_yield");
    // link_event: id, t_ms, slot, event, error_code, error_text, last_ms, repeats
    QTest::newRow("link: slot 1000") << "INSERT INTO link_event VALUES (NULL, %T, 1000, 'connected', NULL, NULL, %T, 1)" << one("link_event");
    QTest::newRow("link: slot NULL") << "INSERT INTO link_event VALUES (NULL, %T, NULL, 'connected', NULL, NULL, %T, 1)"
                                     << one("link_event");
    QTest::newRow("link: slot 0") << "INSERT INTO link_event VALUES (NULL, %T, 0, 'error', 1, 'x', %T, 1)" << one("link_event");
    QTest::newRow("link: event of a newer Brelvon") << "INSERT INTO link_event VALUES (NULL, %T, 2, 'paused', NULL, NULL, %T, 1)"
                                                    << one("link_event");
    QTest::newRow("link: no repeats") << "INSERT INTO link_event VALUES (NULL, %T, 2, 'connected', NULL, NULL, %T, 0)" << one("link_event");
    QTest::newRow("link: huge repeats") << "INSERT INTO link_event VALUES (NULL, %T, 2, 'connected', NULL, NULL, %T, 9e15)"
                                        << one("link_event");
    QTest::newRow("link: error without its number") << "INSERT INTO link_event VALUES (NULL, %T, 2, 'error', NULL, 'x', %T, 1)"
                                                    << one("link_event");
    QTest::newRow("link: error number beyond 32 bits")
            << "INSERT INTO link_event VALUES (NULL, %T, 2, 'error', 99999999999, 'x', %T, 1)" << one("link_event");
    QTest::newRow("link: time of the year 300000") << "INSERT INTO link_event VALUES (NULL, 9e15, 2, 'connected', NULL, NULL, 1, 1)"
                                                   << none;
    // inverter_name: slot, from_ms, name; alarm: id, slot, kind, name, text, raised_ms, cleared_ms, clear_text
    QTest::newRow("name: slot 1000") << "INSERT INTO inverter_name VALUES (1000, 0, 'x')" << one("inverter_name");
    QTest::newRow("name: time as text") << "INSERT INTO inverter_name VALUES (4, 'then', 'x')" << one("inverter_name");
    QTest::newRow("name: 20 MB of it, later") << "INSERT INTO inverter_name VALUES (1, 9e12, printf('%.*c', 20000000, 'x'))" << none;
    QTest::newRow("alarm: slot 1000") << "INSERT INTO alarm VALUES (NULL, 1000, 'silent', 'x', 'x', %T, NULL, NULL)" << one("alarm");
    QTest::newRow("alarm: raised as text") << "INSERT INTO alarm VALUES (NULL, 3, 'silent', 'x', 'x', 'noon', NULL, NULL)" << one("alarm");
    QTest::newRow("alarm: cleared as a blob") << "INSERT INTO alarm VALUES (NULL, 3, 'silent', 'x', 'x', %T, x'01', 'x')" << one("alarm");
    QTest::newRow("alarm: no kind") << "INSERT INTO alarm VALUES (NULL, 3, NULL, 'x', 'x', %T, NULL, NULL)" << one("alarm");
    // monitor_run: id, start_ms, last_ms, stop_ms
    QTest::newRow("run: stopped before it started") << "INSERT INTO monitor_run VALUES (NULL, %T, %T, %T - 1)" << one("monitor_run");
    QTest::newRow("run: last batch as text") << "INSERT INTO monitor_run VALUES (NULL, %T, 'late', NULL)" << one("monitor_run");
    QTest::newRow("run: start NULL") << "INSERT INTO monitor_run VALUES (NULL, NULL, %T, NULL)" << none;
}

void TestPlantDamaged::damagedRowsAreSkipped()
{
    QFETCH(QString, sql);
    QFETCH(QString, skipped);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("-"));
    const QString path = writeGood(tag + QStringLiteral(".sqlite"));
    QVERIFY(!path.isEmpty());
    {
        SqliteDb db;
        QVERIFY(db.open(path, SqliteDb::Mode::ReadWriteCreate));
        const QString statement = QString(sql)
                                          .replace(QStringLiteral("%T"), QString::number(at(kDay, 12, 0)))
                                          .replace(QStringLiteral("%D"), QStringLiteral("'%1'").arg(kDay.toString(Qt::ISODate)));
        QVERIFY2(db.exec(statement.toUtf8().constData()), qPrintable(db.lastError()));
    }

    const Shown shown = shownBy(path, m_dir.filePath(tag));
    QCOMPARE(shown.skipped, skipped);
    QCOMPARE(shown.curve, m_good.curve);
    QCOMPARE(shown.yields, m_good.yields);
    QCOMPARE(shown.month, m_good.month);
    QCOMPARE(shown.year, m_good.year);
    QCOMPARE(shown.links, m_good.links);
    QCOMPARE(shown.outages, m_good.outages);
    QCOMPARE(shown.answersCsv, m_good.answersCsv);
    QCOMPARE(shown.yieldsCsv, m_good.yieldsCsv);
    QCOMPARE(shown.linksCsv, m_good.linksCsv);
    QCOMPARE(shown.alarms, m_good.alarms);

    // The monitor's own reads leave the row out, and it records on.
    HistoryStore store;
    QVERIFY(store.open(path, 36500, at(kDay, 18, 0)).ok);
    const auto open = store.openAlarms();
    QVERIFY(open.has_value());
    QCOMPARE(open->size(), 1);
    QCOMPARE(open->first().slot, 2);
    const auto yields = store.yields(kDay, kDay);
    QVERIFY(yields.has_value());
    QVERIFY(yields->contains(DayYield{kDay, 1, 5000}));
    for (const DayYield &y : *yields) // a row whose yield is whole counts, whatever its name
        QVERIFY(y.day == kDay && y.slot >= 1 && y.slot <= 6 && y.wh >= 0 && y.wh <= rows::MaxCounterWh);
    QVERIFY(writeBatch(store, {daily(at(kDay, 18, 0), 3, 700)}).ok);
    QCOMPARE(scalar(path, "SELECT yield_wh FROM daily_yield WHERE slot = 0 AND day = '2025-06-10'"), std::optional<qint64>(5700));
}

void TestPlantDamaged::formulaCellsAreText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("cell"); // as every export writes it
    QTest::newRow("a formula") << "=HYPERLINK(\"http://example.invalid\",\"x\")"
                               << QByteArray("\"'=HYPERLINK(\"\"http://example.invalid\"\",\"\"x\"\")\"");
    QTest::newRow("plus") << "+41 sun" << QByteArray("'+41 sun");
    QTest::newRow("minus") << "-East" << QByteArray("'-East");
    QTest::newRow("at") << "@SUM(A1:A9)" << QByteArray("'@SUM(A1:A9)");
    QTest::newRow("tab") << "\tTab" << QByteArray("'\tTab");
    QTest::newRow("carriage return") << "\rReturn" << QByteArray("\"'\rReturn\"");
    QTest::newRow("blanks, then a formula") << "  =1+1" << QByteArray("'  =1+1");
    QTest::newRow("semicolon") << "Roof;=1+1" << QByteArray("\"Roof;=1+1\"");
    QTest::newRow("plain") << "Roof East" << QByteArray("Roof East");
}

void TestPlantDamaged::formulaCellsAreText()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, cell);
    const QString path = m_dir.filePath(QStringLiteral("formula-%1.sqlite").arg(QTest::currentDataTag()).replace(' ', '-'));
    std::array<QString, 7> inverters = names();
    inverters[1] = name;
    QCOMPARE(writeHistory(path, {total(at(kDay, 12, 0), 1, -5), daily(at(kDay, 12, 0), 1, 900),
                                 errorAt(at(kDay, 13, 0), 1, -3, name)},
                          inverters),
             QString());
    HistoryQueries q(path);
    QBuffer answers, yields;
    answers.open(QIODevice::WriteOnly);
    yields.open(QIODevice::WriteOnly);
    QString error;
    QVERIFY(writeCsv(q, CsvKind::Answers, kDay, kDay, answers, &error));
    QVERIFY(writeCsv(q, CsvKind::DailyYields, kDay, kDay, yields, &error));
    // Numbers stay numbers, also below zero.
    QVERIFY2(answers.data().contains(",1," + cell + ",total_energy,-5,Wh\r\n"), answers.data().constData());
    QVERIFY2(yields.data().contains("2025-06-10,1," + cell + ",900\r\n"), yields.data().constData());

    PlantFixture f(path, at(kDay, 18, 0));
    LinksView *view = f.open()->linksView();
    view->setDay(kDay);
    QTRY_VERIFY(!view->isLoading() && view->day() == kDay);
    const QByteArray links = linksCsv(view->linksModel()->links());
    QVERIFY2(links.contains("\r\n1," + cell + ",error,2025-06-10T13:00:00+02:00,2025-06-10T18:00:00+02:00,18000,-3," + cell + ",1\r\n"),
             links.constData());
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestPlantDamaged test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_plant_damaged.moc"
