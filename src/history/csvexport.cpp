#include "csvexport.h"

#include "exporttarget.h"
#include "historylogic.h"
#include "historyqueries.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace history {

namespace {

const char *const AnswersHeader = "time,slot,inverter,quantity,value,unit\r\n";
const char *const DailyHeader = "date,slot,inverter,yield_Wh\r\n";

// Quantity names of a power-parameters answer, in the order written.
struct PowerColumn {
    PowerParameters::Block block;
    const char *voltage;
    const char *current;
    const char *power;
};
const PowerColumn PowerColumns[] = {
        {PowerParameters::DcInput1, "dc1_voltage", "dc1_current", "dc1_power"},
        {PowerParameters::DcInput2, "dc2_voltage", "dc2_current", "dc2_power"},
        {PowerParameters::DcInput3, "dc3_voltage", "dc3_current", "dc3_power"},
        {PowerParameters::AcPhase1, "ac1_voltage", "ac1_current", "ac1_power"},
        {PowerParameters::AcPhase2, "ac2_voltage", "ac2_current", "ac2_power"},
        {PowerParameters::AcPhase3, "ac3_voltage", "ac3_current", "ac3_power"},
};

// Local times of one day after another: where a day has one UTC offset
// throughout (all but two days a year), the text is computed from the offset
// without asking the time-zone database for every second.
class LocalTimes {
public:
    QByteArray text(qint64 utcMs)
    {
        if (utcMs < m_start || utcMs >= m_end) {
            const QDate day = localDay(utcMs);
            m_start = localDayStartMs(day);
            m_end = localDayEndMs(day);
            const int first = QDateTime::fromMSecsSinceEpoch(m_start, Qt::LocalTime).offsetFromUtc();
            const int last = QDateTime::fromMSecsSinceEpoch(m_end - 1, Qt::LocalTime).offsetFromUtc();
            m_uniform = first == last && utcMs >= m_start && utcMs < m_end;
            m_offset = first;
        }
        if (!m_uniform)
            return isoLocalTime(utcMs);
        const qint64 localMs = utcMs + qint64(m_offset) * 1000;
        qint64 days = localMs / MsPerDay;
        qint64 msOfDay = localMs % MsPerDay;
        if (msOfDay < 0) {
            msOfDay += MsPerDay;
            --days;
        }
        const QDate date = QDate::fromJulianDay(2440588 + days);
        const int secs = int(msOfDay / 1000);
        const int minutes = (m_offset < 0 ? -m_offset : m_offset) / 60;
        char buf[48];
        const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", date.year(),
                                    date.month(), date.day(), secs / 3600, secs / 60 % 60, secs % 60,
                                    m_offset < 0 ? '-' : '+', (minutes / 60) % 100, minutes % 60);
        return QByteArray(buf, n);
    }

private:
    qint64 m_start = 1;
    qint64 m_end = 0;
    int m_offset = 0;
    bool m_uniform = false;
};

// Rows are built in memory and handed to the device in large pieces.
class Sink {
public:
    explicit Sink(QIODevice &out) : m_out(out) { m_buffer.reserve(1 << 17); }
    QByteArray &buffer() { return m_buffer; }
    bool maybeFlush() { return m_buffer.size() < (1 << 16) || flush(); }
    bool flush()
    {
        if (!m_buffer.isEmpty() && m_out.write(m_buffer) != m_buffer.size())
            m_failed = true;
        m_buffer.clear();
        return !m_failed;
    }
    bool failed() const { return m_failed; }

private:
    QIODevice &m_out;
    QByteArray m_buffer;
    bool m_failed = false;
};

bool writeAnswers(HistoryQueries &q, const QDate &from, const QDate &to, QIODevice &out, QString *error)
{
    Sink sink(out);
    sink.buffer() += AnswersHeader;
    qint64 lastSecond = std::numeric_limits<qint64>::min();
    LocalTimes times;
    QByteArray time;
    QByteArray prefix; // "time,slot,inverter,"
    int lastSlot = -1;
    const auto row = [&](const char *quantity, const QByteArray &value, const char *unit) {
        QByteArray &b = sink.buffer();
        b += prefix;
        b += quantity;
        b += ',';
        b += value;
        b += ',';
        b += unit;
        b += "\r\n";
    };
    const bool ok = q.forEachAnswer(localDayStartMs(from), localDayEndMs(to), [&](const StoredAnswer &a) {
        if (sink.failed())
            return;
        const qint64 second = a.timeMs / 1000 - (a.timeMs % 1000 < 0 ? 1 : 0);
        if (second != lastSecond || a.slot != lastSlot) {
            if (second != lastSecond)
                time = times.text(a.timeMs);
            lastSecond = second;
            lastSlot = a.slot;
            prefix = time + ',' + QByteArray::number(a.slot) + ',' + csvField(q.nameAt(a.slot, a.timeMs)) + ',';
        }
        switch (a.kind) {
        case ReadingKind::Status:
            row("status", QByteArray::number(a.value), "");
            break;
        case ReadingKind::DailyEnergy:
            row("daily_energy", QByteArray::number(a.value), "Wh");
            break;
        case ReadingKind::TotalEnergy:
            row("total_energy", QByteArray::number(a.value), "Wh");
            break;
        case ReadingKind::PowerParameters: {
            qint64 dcWatts = 0;
            for (const PowerColumn &c : PowerColumns) {
                const PowerBlock &b = a.power.blocks[c.block];
                row(c.voltage, decimalText(b.rawVoltage, 1), "V");
                row(c.current, decimalText(b.rawCurrent, 2), "A");
                row(c.power, QByteArray::number(b.rawPower), "W");
                if (c.block >= PowerParameters::DcInput1)
                    dcWatts += b.rawPower;
            }
            row("inverter_power", decimalText(dcWatts, 3), "kW");
            break;
        }
        default:
            break;
        }
        sink.maybeFlush();
    });
    if (!ok) {
        *error = q.error();
        return false;
    }
    if (!sink.flush()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

bool writeDaily(HistoryQueries &q, const QDate &from, const QDate &to, QIODevice &out, QString *error)
{
    const auto yields = q.dailyYields(from, to);
    if (!yields) {
        *error = q.error();
        return false;
    }
    Sink sink(out);
    sink.buffer() += DailyHeader;
    for (const DailyYield &y : *yields) {
        QByteArray &b = sink.buffer();
        b += y.day.toString(Qt::ISODate).toLatin1();
        b += ',';
        b += QByteArray::number(y.slot);
        b += ',';
        b += csvField(y.slot == 0 ? QStringLiteral("Plant") : y.name);
        b += ',';
        b += QByteArray::number(y.wh);
        b += "\r\n";
        sink.maybeFlush();
    }
    if (!sink.flush()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

} // namespace

QByteArray csvField(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    // A spreadsheet runs a cell that begins with one of these (after blanks)
    // as a formula: "=HYPERLINK(...)", "@SUM(...)", "-2+3". A leading quote
    // makes it text, and is not shown.
    const qsizetype firstNonBlank = [&] {
        qsizetype i = 0;
        while (i < utf8.size() && utf8[i] == ' ')
            ++i;
        return i;
    }();
    static constexpr char formulaStarts[] = {'=', '+', '-', '@', '\t', '\r', '\n', '\0'};
    if (firstNonBlank < utf8.size()
        && std::find(std::begin(formulaStarts), std::end(formulaStarts), utf8[firstNonBlank]) != std::end(formulaStarts))
        utf8.prepend('\'');
    // Quoted also with a semicolon, the separator of many a locale's spreadsheet.
    if (!utf8.contains(',') && !utf8.contains('"') && !utf8.contains('\n') && !utf8.contains('\r')
        && !utf8.contains(';'))
        return utf8;
    utf8.replace("\"", "\"\"");
    return '"' + utf8 + '"';
}

QByteArray isoLocalTime(qint64 utcMs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime);
    const int offset = local.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', (minutes / 60) % 100, minutes % 60);
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + zone;
}

QByteArray decimalText(qint64 value, int decimals)
{
    qint64 scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const bool negative = value < 0;
    const quint64 magnitude = negative ? quint64(0) - quint64(value) : quint64(value);
    QByteArray text = QByteArray::number(magnitude / quint64(scale));
    QByteArray fraction = QByteArray::number(magnitude % quint64(scale)).rightJustified(decimals, '0');
    while (fraction.endsWith('0'))
        fraction.chop(1);
    if (!fraction.isEmpty())
        text += '.' + fraction;
    return negative ? '-' + text : text;
}

bool writeCsv(HistoryQueries &queries, CsvKind kind, const QDate &from, const QDate &to, QIODevice &out,
              QString *error)
{
    if (!queries.isOpen()) {
        *error = queries.error();
        return false;
    }
    return kind == CsvKind::Answers ? writeAnswers(queries, from, to, out, error)
                                    : writeDaily(queries, from, to, out, error);
}

bool exportCsv(const QString &historyPath, CsvKind kind, const QDate &from, const QDate &to, const QString &file,
               QString *error, SkippedRows *skipped)
{
    const bool toStandardOutput = file == QLatin1String("-");
    if (!toStandardOutput) {
        if (const QString refusal = exportRefusal(file, historyPath); !refusal.isEmpty()) {
            *error = refusal;
            return false;
        }
    }
    HistoryQueries queries(historyPath);
    // Whatever the outcome, what was left out of what was read.
    struct Tell {
        HistoryQueries &q;
        SkippedRows *out;
        ~Tell()
        {
            if (out)
                out->add(q.skipped());
        }
    } tell{queries, skipped};
    if (!queries.isOpen()) {
        *error = queries.error();
        return false;
    }
    if (toStandardOutput) {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write to standard output: %1").arg(out.errorString());
            return false;
        }
        const bool ok = writeCsv(queries, kind, from, to, out, error);
        if (ok && !out.flush()) {
            *error = QStringLiteral("cannot write to standard output: %1").arg(out.errorString());
            return false;
        }
        return ok;
    }
    const std::unique_ptr<ExportTarget> out = ExportTarget::open(file, historyPath, error);
    if (!out)
        return false;
    if (!writeCsv(queries, kind, from, to, out->device(), error)) {
        if (out->device().error() != QFileDevice::NoError)
            *error = QStringLiteral("cannot write %1: %2").arg(file, out->device().errorString());
        out->cancel();
        return false;
    }
    return out->commit(error);
}

} // namespace history
