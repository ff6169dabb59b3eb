#include "dayview.h"

#include "chartstyle.h"
#include "history/historylogic.h"
#include "inverterslot.h"
#include "viewparts.h"

#include <QAreaSeries>
#include <QBoxLayout>
#include <QDateEdit>
#include <QDateTimeAxis>
#include <QHeaderView>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QValueAxis>

#include <cmath>

namespace plant {

using namespace history;

namespace {
constexpr int MaxHeldReadings = 20000;

QString dayText(const QDate &day)
{
    return QLocale::c().toString(day, QStringLiteral("ddd d MMM yyyy"));
}
} // namespace

DayView::DayView(PlantLoader &loader, const LinkNames &names, const QList<int> &liveSlots,
                 std::function<qint64()> nowMs, QWidget *parent)
    : QWidget(parent), m_loader(loader), m_names(names), m_liveSlots(liveSlots), m_nowMs(std::move(nowMs))
{
    setObjectName(QStringLiteral("DayView"));
    m_curve = new DayCurveModel(this);
    m_yields = new YieldsModel(this);

    auto *previous = stepButton(Qt::LeftArrow, QStringLiteral("Previous day"), this);
    m_date = new QDateEdit(this);
    m_date->setObjectName(QStringLiteral("dayDate"));
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(QStringLiteral("ddd d MMM yyyy"));
    m_date->setAccessibleName(QStringLiteral("Day"));
    auto *next = stepButton(Qt::RightArrow, QStringLiteral("Next day"), this);
    auto *today = plainButton(QStringLiteral("Today"), this);
    m_summary = summaryLabel(this);
    auto *csv = new QToolButton(this);
    csv->setText(QStringLiteral("Export CSV"));
    csv->setPopupMode(QToolButton::InstantPopup);
    auto *csvMenu = new QMenu(csv);
    csvMenu->addAction(QStringLiteral("Answers of the day…"), this, [this] {
        askSaveFile(this, QStringLiteral("Export the day's answers"),
                    QStringLiteral("brelvon-%1-answers.csv").arg(m_day.toString(Qt::ISODate)),
                    QStringLiteral("CSV files (*.csv)"), [this](const QString &f) { exportAnswersCsv(f); });
    });
    csvMenu->addAction(QStringLiteral("Yields of the day…"), this, [this] {
        askSaveFile(this, QStringLiteral("Export the day's yields"),
                    QStringLiteral("brelvon-%1-yields.csv").arg(m_day.toString(Qt::ISODate)),
                    QStringLiteral("CSV files (*.csv)"), [this](const QString &f) { exportYieldsCsv(f); });
    });
    csv->setMenu(csvMenu);
    auto *png = plainButton(QStringLiteral("Save PNG…"), this);

    auto *bar = new QHBoxLayout;
    bar->addWidget(previous);
    bar->addWidget(m_date);
    bar->addWidget(next);
    bar->addWidget(today);
    bar->addStretch(1);
    bar->addWidget(csv);
    bar->addWidget(png);

    m_chart = new QChart;
    styleChart(m_chart);
    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setFormat(QStringLiteral("HH:mm"));
    styleAxis(m_timeAxis, QStringLiteral("Local time"));
    m_powerAxis = new QValueAxis;
    m_powerAxis->setLabelFormat(QStringLiteral("%g"));
    styleAxis(m_powerAxis, QStringLiteral("Power (kW)"));
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_powerAxis, Qt::AlignLeft);
    m_chartView = newChartView(m_chart, this);
    m_chartView->setAccessibleName(QStringLiteral("Power curve"));

    m_yieldsTable = new NumbersTable(QStringLiteral("Yields of the day in kWh"), this);
    m_yieldsTable->setObjectName(QStringLiteral("yieldsTable"));
    m_yieldsTable->setModel(m_yields);
    m_curveTable = new NumbersTable(QStringLiteral("Power of each 5 minutes in kW"), this);
    m_curveTable->setObjectName(QStringLiteral("curveTable"));
    m_curveTable->setModel(m_curve);

    auto *top = new QSplitter(Qt::Horizontal);
    top->addWidget(m_chartView);
    top->addWidget(m_yieldsTable);
    top->setStretchFactor(0, 1);
    top->setSizes({700, 220});
    auto *body = new QSplitter(Qt::Vertical);
    body->addWidget(top);
    body->addWidget(m_curveTable);
    body->setStretchFactor(0, 1);
    body->setSizes({420, 150});
    m_content = new ContentOrReason(body, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(bar);
    layout->addWidget(m_summary);
    layout->addWidget(m_content, 1);

    connect(previous, &QToolButton::clicked, this, [this] { setDay(m_day.addDays(-1)); });
    connect(next, &QToolButton::clicked, this, [this] { setDay(m_day.addDays(1)); });
    connect(today, &QPushButton::clicked, this, [this] { setDay(localDay(m_nowMs())); });
    connect(m_date, &QDateEdit::dateChanged, this, [this](const QDate &d) {
        if (d != m_day)
            setDay(d);
    });
    connect(png, &QPushButton::clicked, this, [this] {
        askSaveFile(this, QStringLiteral("Save the chart"),
                    QStringLiteral("brelvon-%1-day.png").arg(m_day.toString(Qt::ISODate)),
                    QStringLiteral("PNG images (*.png)"), [this](const QString &f) { savePng(f); });
    });
    connect(m_curve, &QAbstractItemModel::columnsInserted, this, &DayView::rebuildSeries);
    connect(m_curve, &QAbstractItemModel::modelReset, m_curveTable, &QTableView::resizeColumnsToContents);
    connect(m_yields, &QAbstractItemModel::modelReset, m_yieldsTable, &QTableView::resizeColumnsToContents);
}

DayView::~DayView() = default;

void DayView::setDay(const QDate &day)
{
    if (!day.isValid())
        return;
    const qint64 now = m_nowMs();
    m_day = day;
    m_today = day == localDay(now);
    m_loading = true;
    m_held.clear();
    {
        const QSignalBlocker block(m_date);
        m_date->setMaximumDate(localDay(now));
        m_date->setDate(day);
    }
    m_summary->setText(dayText(day) + QStringLiteral(": reading…"));
    const int generation = ++m_generation;
    whenReady(this, m_loader.day(day, m_today, now), [this, generation](const Loaded<DayData> &result) {
        if (generation == m_generation)
            apply(result);
    });
}

void DayView::apply(const Loaded<DayData> &result)
{
    m_loading = false;
    if (!result.data) {
        m_held.clear();
        m_notWatched.clear();
        m_content->showReason(result.error);
        m_summary->setText(dayText(m_day));
        emit loaded();
        return;
    }
    const DayData &data = *result.data;
    const QList<int> expected = m_today ? m_liveSlots : QList<int>();
    // The series follow the model from here on; set up once per day.
    for (ColumnSeries *binding : std::as_const(m_bindings))
        delete binding;
    m_bindings.clear();
    m_chart->removeAllSeries();
    m_bands = nullptr;
    m_notWatched = data.notWatched;
    m_curve->setCurve(data.curve, expected, m_names);
    m_yields->setYields(data.yields, expected, m_names);
    rebuildSeries();
    m_recordedUpTo = data.lastPowerMs;
    // What came while the day was read (addLive skips what the read had).
    const QList<Reading> held = std::exchange(m_held, {});
    for (const Reading &r : held)
        addLive(r);
    fitAxes();
    markFewPoints();
    showSummary();
    m_content->showContent();
    emit loaded();
}

void DayView::rebuildSeries()
{
    for (ColumnSeries *binding : std::as_const(m_bindings))
        delete binding;
    m_bindings.clear();
    m_chart->removeAllSeries();
    m_bands = nullptr;
    // The bands first, so that the lines are drawn over them.
    if (!m_notWatched.isEmpty()) {
        auto *upper = new QLineSeries;
        auto *lower = new QLineSeries;
        m_bands = new QAreaSeries(upper, lower);
        upper->setParent(m_bands); // not owned by it otherwise
        lower->setParent(m_bands);
        m_bands->setName(QStringLiteral("not watched"));
        QColor fill = notWatchedColor();
        fill.setAlpha(110); // the grid shows through
        m_bands->setBrush(fill);
        m_bands->setPen(Qt::NoPen);
        m_chart->addSeries(m_bands);
        m_bands->attachAxis(m_timeAxis);
        m_bands->attachAxis(m_powerAxis);
        for (QLegendMarker *marker : m_chart->legend()->markers(m_bands)) {
            marker->setShape(QLegend::MarkerShapeRectangle);
            marker->setBrush(notWatchedColor()); // as it looks on the plot, not on the legend's ground
        }
    }
    placeBands();
    for (int column = 1; column < m_curve->columnCount(); ++column) {
        const int slot = m_curve->slotOfColumn(column);
        auto *series = new QLineSeries;
        series->setName(slot == 0 ? QStringLiteral("Plant") : linkName(m_names, slot));
        if (slot > 0) {
            // The name the history recorded for the day.
            QString header = m_curve->headerData(column, Qt::Horizontal).toString();
            header.chop(5); // " (kW)"
            series->setName(header);
        }
        QPen pen(slotColor(slot));
        pen.setWidthF(slot == 0 ? 2.5 : 1.5);
        series->setPen(pen);
        m_chart->addSeries(series);
        series->attachAxis(m_timeAxis);
        series->attachAxis(m_powerAxis);
        m_bindings.append(new ColumnSeries(m_curve, 0, column, series, this));
    }
}

void DayView::markFewPoints()
{
    // A line needs two points: the first few values of a day show as dots.
    for (ColumnSeries *binding : std::as_const(m_bindings))
        binding->series()->setPointsVisible(binding->series()->count() < 3);
}

QLineSeries *DayView::seriesOf(int slot) const
{
    const int column = m_curve->columnOfSlot(slot);
    for (ColumnSeries *binding : m_bindings)
        if (binding->yColumn() == column)
            return static_cast<QLineSeries *>(binding->series());
    return nullptr;
}

void DayView::fitAxes()
{
    // From the first to the last light, in whole hours; today to the
    // newest value at least; a day without light shows whole.
    std::optional<qint64> first, last, newest;
    for (int row = 0; row < m_curve->rowCount(); ++row) {
        const qint64 bucket = m_curve->bucketAt(row);
        newest = bucket + BucketMs;
        if (m_curve->valueAt(row, 1).value_or(0) > 0) {
            if (!first)
                first = bucket;
            last = bucket + BucketMs;
        }
    }
    LightRange range{m_curve->dayStartMs(), m_curve->dayEndMs()};
    if (first) {
        range = wholeHours(*first, m_today && newest ? std::max(*last, *newest) : *last);
    }
    qint64 hours = std::max<qint64>(1, (range.toMs - range.fromMs + MsPerHour - 1) / MsPerHour);
    // A tick per hour for short days, per two or three hours for long ones.
    const int step = hours <= 12 ? 1 : hours <= 18 ? 2 : 3;
    if (hours % step != 0) {
        const qint64 more = step - hours % step;
        range.toMs += more * MsPerHour;
        hours += more;
    }
    m_timeAxis->setTickCount(int(hours / step) + 1);
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(range.fromMs, Qt::LocalTime),
                         QDateTime::fromMSecsSinceEpoch(range.toMs, Qt::LocalTime));
    const double top = m_curve->largestKw();
    m_powerAxis->setRange(0, top > 0 ? top * 1.05 : 1.0);
    m_powerAxis->applyNiceNumbers();
    placeBands();
}

void DayView::placeBands()
{
    // Within the axes' range: a series is not clipped to the plot.
    const qint64 from = m_timeAxis->min().toMSecsSinceEpoch();
    const qint64 to = m_timeAxis->max().toMSecsSinceEpoch();
    const double top = m_powerAxis->max();
    if (!m_bands)
        return;
    QList<QPointF> upper, lower;
    for (const TimeSpan &span : std::as_const(m_notWatched)) {
        const double a = double(std::clamp(span.fromMs, from, to));
        const double b = double(std::clamp(span.toMs, from, to));
        upper << QPointF(a, 0) << QPointF(a, top) << QPointF(b, top) << QPointF(b, 0);
        lower << QPointF(a, 0) << QPointF(b, 0);
    }
    m_bands->upperSeries()->replace(upper);
    m_bands->lowerSeries()->replace(lower);
}

void DayView::takeReading(const Reading &reading)
{
    if (!m_today || !InverterSlot::isSlot(reading.slot))
        return;
    if (reading.kind != ReadingKind::PowerParameters && reading.kind != ReadingKind::DailyEnergy)
        return;
    if (reading.timeMs >= m_curve->dayEndMs() && !m_loading) {
        // Midnight passed: today is a new day.
        setDay(localDay(reading.timeMs));
    }
    if (m_loading) {
        if (m_held.size() < MaxHeldReadings)
            m_held.append(reading);
        return;
    }
    if (!m_content->reason().isEmpty())
        return;
    addLive(reading);
    markFewPoints();
    const QDateTime shownTo = m_timeAxis->max();
    const qint64 bucketEnd = bucketStartMs(reading.timeMs) + BucketMs;
    if (reading.kind == ReadingKind::PowerParameters
        && (bucketEnd > shownTo.toMSecsSinceEpoch() || m_curve->largestKw() > m_powerAxis->max()))
        fitAxes();
    if (reading.kind == ReadingKind::DailyEnergy)
        showSummary();
}

void DayView::addLive(const Reading &r)
{
    // An answer published before today was read can come after the read,
    // which already had it from the file.
    if (r.kind == ReadingKind::PowerParameters
        && r.timeMs <= m_recordedUpTo.value(r.slot, std::numeric_limits<qint64>::min()))
        return;
    if (r.kind == ReadingKind::PowerParameters)
        m_curve->addSample(r.slot, r.timeMs, r.inverterPowerKw);
    else if (r.kind == ReadingKind::DailyEnergy && r.timeMs >= m_curve->dayStartMs() && r.timeMs < m_curve->dayEndMs())
        m_yields->takeDailyEnergy(r.slot, r.wattHours);
}

void DayView::showSummary()
{
    const std::optional<qint64> plant = m_yields->yieldWh(0);
    QString text = dayText(m_day) + QStringLiteral(": ");
    text += plant ? QStringLiteral("plant %1 kWh").arg(kWh(*plant), 0, 'f', 3) : QStringLiteral("no yield recorded");
    if (m_curve->rowCount() == 0)
        text += QStringLiteral(", no power recorded");
    qint64 unwatched = 0;
    for (const TimeSpan &span : std::as_const(m_notWatched))
        unwatched += span.toMs - span.fromMs;
    if (unwatched > 0)
        text += QStringLiteral("; not watched for %1 (no monitor ran)").arg(durationText(unwatched));
    if (m_today)
        text += QStringLiteral(" (so far; live)");
    m_summary->setText(text);
}

QString DayView::summary() const
{
    return m_summary->text();
}

void DayView::finishExport(QFuture<QString> future, const QString &file)
{
    reportFileWrite(this, future, file, [this](const QString &text) { emit status(text); });
}

void DayView::exportAnswersCsv(const QString &file)
{
    finishExport(m_loader.exportCsv(CsvKind::Answers, m_day, m_day, file), file);
}

void DayView::exportYieldsCsv(const QString &file)
{
    finishExport(m_loader.exportCsv(CsvKind::DailyYields, m_day, m_day, file), file);
}

void DayView::savePng(const QString &file)
{
    finishExport(m_loader.savePng(m_chartView->grab().toImage(), file), file);
}

QString DayView::reason() const
{
    return m_content->reason();
}

} // namespace plant
