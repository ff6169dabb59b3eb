// A history file made of the fuzzer's rows goes through everything that
// reads one: the Plant window's loaders (day, month, year, links, alarms,
// summary), its models and its link timeline drawn, the Links CSV and the
// answers and daily exports, then the monitor's own store (open, migrate,
// open alarms, past yields, a run and a batch written). No value of the
// file may crash, hang or end up as an index.
//
// Input: byte 0: bits 0-1 the schema version (1..4) the file is made with,
// bit 2 the NOT NULL constraints dropped (as a file made by hand may lack
// them), bit 3 the last run taken as the one recording now. Then rows, each
// a table byte (answer, power_answer, power_5min, daily_yield, link_event,
// inverter_name, alarm, monitor_run) and one value per column, each a kind
// byte and what it needs:
//   0 a small integer (1 byte, signed)   5 a real from a list (1 byte)
//   1 a time near the day (2 bytes: signed multiples of 5 minutes from its noon)
//   2 an integer (8 bytes)               6 a text (a length byte, the bytes)
//   3 an integer from a list (1 byte)    7 a text from a list (1 byte)
//   4 a real (8 bytes)                   8 NULL        9 a blob (like a text)
#include "history/csvexport.h"
#include "history/historylogic.h"
#include "history/historyqueries.h"
#include "history/historyschema.h"
#include "history/historystore.h"
#include "plant/daymodels.h"
#include "plant/linkmodels.h"
#include "plant/linktimeline.h"
#include "plant/periodmodel.h"
#include "plant/plantloader.h"
#include "plant/plantroles.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#include <sanitizer/lsan_interface.h>
#define BRELVON_LSAN 1
#endif
#endif

using namespace history;

namespace {
QApplication *app;
QTemporaryDir *dir;
const QDate kDay(2025, 6, 10);

struct Table {
    const char *name;
    int columns;
};
const Table tables[] = {{"answer", 4},    {"power_answer", 20},  {"power_5min", 6}, {"daily_yield", 8},
                        {"link_event", 8}, {"inverter_name", 3}, {"alarm", 8},      {"monitor_run", 4}};

class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    QByteArray take(size_t n)
    {
        n = std::min(n, m_size - std::min(m_at, m_size));
        QByteArray out(reinterpret_cast<const char *>(m_data + m_at), qsizetype(n));
        m_at += n;
        return out;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Binds the next value to parameter index of s; with no statement (a table
// the file's version lacks) only takes its bytes.
void bindValue(SqliteStatement *s, int index, Bytes &in)
{
    const qint64 noon = localDayStartMs(kDay) + 12 * MsPerHour;
    static const qint64 ints[] = {0, 1, 2, 3, 6, 7, 8, -1, 1000, 255, 256, 65535, 65536, 300000,
                                  std::numeric_limits<qint32>::max(), std::numeric_limits<qint32>::min(),
                                  std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(),
                                  localDayStartMs(kDay), localDayEndMs(kDay), 253'402'300'800'000, 9'000'000'000'000'000};
    static const double reals[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   1e300, -1e300, 0.5, 2.75, 196.605, 196.7, -0.0, 1e-300, 3.0};
    static const char *const texts[] = {"connected", "disconnected", "error", "paused", "2025-06-10", "2025-06-31",
                                        "2025-06-10x", "2025-06-09", "daily", "total", "plant", "unreachable", "silent",
                                        "unexpected_state", "=HYPERLINK(\"x\",\"y\")", "-1", "", "Roof 1", "12"};
    const auto raw = [&in](auto zero) {
        const QByteArray b = in.take(sizeof zero);
        std::memcpy(&zero, b.constData(), size_t(b.size()));
        return zero;
    };
    switch (in.byte() % 10) {
    case 0: {
        const qint64 v = int8_t(in.byte());
        if (s)
            s->bind(index, v);
        break;
    }
    case 1: {
        const int lo = in.byte();
        const int16_t steps = int16_t(lo | (in.byte() << 8));
        if (s)
            s->bind(index, noon + qint64(steps) * BucketMs);
        break;
    }
    case 2: {
        const qint64 v = raw(qint64(0));
        if (s)
            s->bind(index, v);
        break;
    }
    case 3: {
        const qint64 v = ints[in.byte() % std::size(ints)];
        if (s)
            s->bind(index, v);
        break;
    }
    case 4: {
        const double v = raw(0.0); // a NaN is stored as NULL
        if (s)
            s->bind(index, v);
        break;
    }
    case 5: {
        const double v = reals[in.byte() % std::size(reals)];
        if (s)
            s->bind(index, v);
        break;
    }
    case 6: {
        const QByteArray text = in.take(in.byte() % 40);
        if (s)
            s->bindUtf8(index, text);
        break;
    }
    case 7: {
        const QString text = QString::fromLatin1(texts[in.byte() % std::size(texts)]);
        if (s)
            s->bind(index, text);
        break;
    }
    case 8:
        if (s)
            s->bindNull(index);
        break;
    default: {
        const QByteArray blob = in.take(in.byte() % 16);
        if (s)
            s->bindBlob(index, blob);
        break;
    }
    }
}

plant::LinkTimeline *timeline;

void drawTimeline(const plant::LinksData &data)
{
    timeline->setLinks(data, data.startMs, localDayEndMs(kDay));
    QImage image(timeline->size(), QImage::Format_RGB32);
    timeline->render(&image);
}

// Reads every cell of a model for the roles the views ask.
void readModel(const QAbstractItemModel &m)
{
    for (int c = 0; c < m.columnCount(); ++c)
        m.headerData(c, Qt::Horizontal);
    for (int r = 0; r < m.rowCount(); ++r)
        for (int c = 0; c < m.columnCount(); ++c)
            for (int role : {int(Qt::DisplayRole), int(plant::ValueRole), int(Qt::ToolTipRole), int(Qt::TextAlignmentRole)})
                m.index(r, c).data(role);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "Europe/Berlin");
    app = new QApplication(*argc, *argv);
    // What was skipped is said once per loader: a line per input, not wanted here.
    QLoggingCategory::setFilterRules(QStringLiteral("brelvon.*=false"));
#ifdef BRELVON_LSAN
    __lsan_disable(); // fontconfig's blocks, read once (see fuzz_answers.cpp)
#endif
    QFontDatabase::families();
    // The timeline's fonts, found once.
    timeline = new plant::LinkTimeline;
    timeline->resize(640, 240);
    plant::LinksData data;
    data.startMs = localDayStartMs(kDay);
    data.endMs = data.startMs + 13 * MsPerHour;
    for (int slot = 1; slot <= plant::PanelSlot; ++slot)
        data.links[slot].name = plant::linkName({}, slot);
    drawTimeline(data);
#ifdef BRELVON_LSAN
    __lsan_enable();
#endif
    // In memory where there is a tmpfs: a file per input.
    dir = new QTemporaryDir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/fuzz_history-XXXXXX")
                                                                       : QDir::tempPath() + QStringLiteral("/fuzz_history-XXXXXX"));
    if (!dir->isValid())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    Bytes in(data, size);
    const uint8_t control = in.byte();
    const QString path = dir->filePath(QStringLiteral("history.sqlite"));
    for (const QString &name : QDir(dir->path()).entryList(QDir::Files))
        QFile::remove(dir->filePath(name));

    qint64 lastRun = 0;
    {
        SqliteDb db;
        if (!db.open(path, SqliteDb::Mode::ReadWriteCreate) || !HistorySchema::createVersion(db, 1 + (control & 3)))
            std::abort();
        if (control & 4)
            db.exec("PRAGMA writable_schema = ON; "
                    "UPDATE sqlite_schema SET sql = replace(sql, 'NOT NULL', '') WHERE type = 'table'; "
                    "PRAGMA writable_schema = OFF;");
        db.close();
        if (!db.open(path, SqliteDb::Mode::ReadWriteCreate))
            std::abort();
        db.exec("BEGIN");
        for (int row = 0; row < 64 && !in.atEnd(); ++row) {
            const Table &t = tables[in.byte() % std::size(tables)];
            QByteArray sql = QByteArray("INSERT OR IGNORE INTO ") + t.name + " VALUES (?";
            for (int c = 1; c < t.columns; ++c)
                sql += ", ?";
            sql += ')';
            SqliteStatement insert = db.prepare(sql.constData());
            SqliteStatement *into = insert.isValid() ? &insert : nullptr; // none: a table of a later version
            for (int c = 1; c <= t.columns; ++c)
                bindValue(into, c, in);
            if (into)
                insert.run();
        }
        db.exec("COMMIT");
        if (control & 8)
            lastRun = db.scalar("SELECT max(id) FROM monitor_run").value_or(0);
    }

    // The Plant window's reads, its models and drawing, and its exports.
    const qint64 now = localDayStartMs(kDay) + 18 * MsPerHour;
    {
        plant::LinkNames names;
        plant::PlantLoader loader(path, nullptr, names);
        const auto day = loader.day(kDay, true, now).result();
        if (day.data) {
            plant::DayCurveModel curve;
            curve.setCurve(day.data->curve, {1, 2}, names);
            readModel(curve);
            curve.largestKw();
            for (int slot = -1; slot <= 8; ++slot)
                curve.addSample(slot, day.data->curve.startMs + 1000 * slot, 1.0);
            plant::YieldsModel yields;
            yields.setYields(day.data->yields, {1, 2}, names);
            readModel(yields);
            plant::lightRange(day.data->curve);
        }
        for (const auto &period : {loader.month(2025, 6, kDay).result(), loader.year(2025, kDay).result()}) {
            if (!period.data)
                continue;
            plant::PeriodModel model;
            model.setPeriod(*period.data);
            readModel(model);
        }
        const auto links = loader.links(kDay, now).result();
        if (links.data) {
            plant::LinksModel table;
            table.setLinks(*links.data);
            readModel(table);
            plant::OutagesModel outages;
            outages.setLinks(*links.data);
            readModel(outages);
            plant::linksCsv(*links.data);
            // Drawn with names of plain letters: the glyphs of any text a
            // file may hold would have fontconfig load (and keep) fonts.
            plant::LinksData drawn = *links.data;
            for (int slot = 1; slot <= plant::PanelSlot; ++slot)
                drawn.links[slot].name = plant::linkName({}, slot);
            drawTimeline(drawn);
            for (int x = 0; x < 640; x += 7)
                timeline->intervalAt(QPoint(x, 30));
        }
        loader.alarms(now, 30).result();
        loader.summary().result();
        loader.skippedRows().text();
    }
    {
        HistoryQueries q(path);
        for (CsvKind kind : {CsvKind::Answers, CsvKind::DailyYields}) {
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            QString error;
            writeCsv(q, kind, kDay.addDays(-1), kDay, out, &error);
        }
        q.linkTimeline(kDay, now, lastRun);
    }

    // The monitor's own store on the same file.
    HistoryStore store;
    if (store.open(path, 35, now).ok) {
        qint64 runId = 0;
        store.beginRun(now, now, runId);
        SkippedRows skipped;
        store.openAlarms(&skipped);
        store.yields(kDay.addDays(-30), kDay, &skipped);
        PendingBatch batch;
        Reading energy = Reading::energy(2, ReadingKind::DailyEnergy, 700, {});
        energy.timeMs = now;
        batch.add(energy);
        Reading link = Reading::linkEvent(1, ReadingKind::Connected);
        link.timeMs = now;
        batch.add(link);
        batch.addAlarm(AlarmEvent{AlarmKind::Silent, 3, QStringLiteral("Roof 3"), false, now, now - 1000, QStringLiteral("over")});
        store.write(batch, {runId, now, true});
    }
    store.close();
    return 0;
}
