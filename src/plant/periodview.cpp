#include "periodview.h"

#include "style/fonts.h"
#include "chartstyle.h"
#include "viewparts.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QBoxLayout>
#include <QDateEdit>
#include <QLegendMarker>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedBarSeries>
#include <QValueAxis>

namespace plant {

using namespace history;

namespace {
QString kwhText(qint64 wh)
{
    return QStringLiteral("%1 kWh").arg(kWh(wh), 0, 'f', 3);
}

QScatterSeries *dots(const QString &name, const QColor &color, QScatterSeries::MarkerShape shape, qreal size)
{
    auto *s = new QScatterSeries;
    s->setName(name);
    s->setMarkerShape(shape);
    s->setMarkerSize(size);
    s->setColor(color);
    s->setBorderColor(plotColor());
    return s;
}
} // namespace

PeriodView::PeriodView(PeriodData::Kind kind, PlantLoader &loader, std::function<QDate()> today, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_loader(loader), m_today(std::move(today))
{
    const bool monthly = kind == PeriodData::Kind::Month;
    setObjectName(monthly ? QStringLiteral("MonthView") : QStringLiteral("YearView"));
    m_model = new PeriodModel(this);

    auto *previous = stepButton(Qt::LeftArrow, monthly ? QStringLiteral("Previous month") : QStringLiteral("Previous year"), this);
    auto *next = stepButton(Qt::RightArrow, monthly ? QStringLiteral("Next month") : QStringLiteral("Next year"), this);
    auto *current = plainButton(monthly ? QStringLiteral("This month") : QStringLiteral("This year"), this);
    auto *bar = new QHBoxLayout;
    bar->addWidget(previous);
    if (monthly) {
        m_monthEdit = new QDateEdit(this);
        m_monthEdit->setObjectName(QStringLiteral("monthDate"));
        m_monthEdit->setDisplayFormat(QStringLiteral("MMMM yyyy"));
        m_monthEdit->setAccessibleName(QStringLiteral("Month"));
        bar->addWidget(m_monthEdit);
        connect(m_monthEdit, &QDateEdit::dateChanged, this, [this](const QDate &d) {
            if (d.year() != m_year || d.month() != m_month)
                setPeriod(d.year(), d.month());
        });
    } else {
        m_yearEdit = new QSpinBox(this);
        m_yearEdit->setObjectName(QStringLiteral("yearNumber"));
        m_yearEdit->setRange(1970, 9999);
        m_yearEdit->setAccessibleName(QStringLiteral("Year"));
        bar->addWidget(m_yearEdit);
        connect(m_yearEdit, &QSpinBox::valueChanged, this, [this](int y) {
            if (y != m_year)
                setPeriod(y);
        });
    }
    bar->addWidget(next);
    bar->addWidget(current);
    bar->addStretch(1);
    auto *csv = plainButton(QStringLiteral("Export CSV…"), this);
    csv->setToolTip(QStringLiteral("The daily yields shown, as brelvon --export-daily-csv writes them"));
    auto *png = plainButton(QStringLiteral("Save PNG…"), this);
    bar->addWidget(csv);
    bar->addWidget(png);
    m_summary = summaryLabel(this);

    m_chart = new QChart;
    styleChart(m_chart);
    m_categories = new QBarCategoryAxis;
    styleAxis(m_categories, monthly ? QStringLiteral("Day") : QStringLiteral("Month"));
    m_categories->setGridLineVisible(false);
    m_energy = new QValueAxis;
    m_energy->setLabelFormat(QStringLiteral("%g"));
    styleAxis(m_energy, QStringLiteral("Energy (kWh)"));
    m_chart->addAxis(m_categories, Qt::AlignBottom);
    m_chart->addAxis(m_energy, Qt::AlignLeft);
    m_chartView = newChartView(m_chart, this);
    m_chartView->setAccessibleName(monthly ? QStringLiteral("Daily yields") : QStringLiteral("Monthly yields"));

    m_table = new NumbersTable(monthly ? QStringLiteral("Daily yields in kWh") : QStringLiteral("Monthly yields in kWh"), this);
    m_table->setObjectName(QStringLiteral("periodTable"));
    m_table->setModel(m_model);
    connect(m_model, &QAbstractItemModel::modelReset, m_table, &QTableView::resizeColumnsToContents);

    auto *body = new QSplitter(Qt::Vertical);
    body->addWidget(m_chartView);
    body->addWidget(m_table);
    body->setStretchFactor(0, 1);
    body->setSizes({430, 160});
    m_content = new ContentOrReason(body, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(bar);
    layout->addWidget(m_summary);
    layout->addWidget(m_content, 1);

    const auto step = [this, monthly](int by) {
        if (m_year <= 0)
            return;
        if (monthly) {
            const QDate d = QDate(m_year, m_month, 1).addMonths(by);
            setPeriod(d.year(), d.month());
        } else {
            setPeriod(m_year + by);
        }
    };
    connect(previous, &QToolButton::clicked, this, [step] { step(-1); });
    connect(next, &QToolButton::clicked, this, [step] { step(1); });
    connect(current, &QPushButton::clicked, this, [this] {
        const QDate t = m_today();
        setPeriod(t.year(), t.month());
    });
    connect(csv, &QPushButton::clicked, this, [this] {
        const QString name = m_kind == PeriodData::Kind::Month
                                     ? QStringLiteral("brelvon-%1-%2-daily.csv").arg(m_year).arg(m_month, 2, 10, QLatin1Char('0'))
                                     : QStringLiteral("brelvon-%1-daily.csv").arg(m_year);
        askSaveFile(this, QStringLiteral("Export the daily yields"), name, QStringLiteral("CSV files (*.csv)"),
                    [this](const QString &f) { exportCsv(f); });
    });
    connect(png, &QPushButton::clicked, this, [this] {
        const QString name = m_kind == PeriodData::Kind::Month
                                     ? QStringLiteral("brelvon-%1-%2.png").arg(m_year).arg(m_month, 2, 10, QLatin1Char('0'))
                                     : QStringLiteral("brelvon-%1.png").arg(m_year);
        askSaveFile(this, QStringLiteral("Save the chart"), name, QStringLiteral("PNG images (*.png)"),
                    [this](const QString &f) { savePng(f); });
    });
}

PeriodView::~PeriodView() = default;

void PeriodView::setPeriod(int year, int month)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12)
        return;
    m_year = year;
    m_month = m_kind == PeriodData::Kind::Month ? month : 1;
    m_loading = true;
    if (m_monthEdit) {
        const QSignalBlocker block(m_monthEdit);
        m_monthEdit->setDate(QDate(m_year, m_month, 1));
    }
    if (m_yearEdit) {
        const QSignalBlocker block(m_yearEdit);
        m_yearEdit->setValue(m_year);
    }
    m_summary->setText(describe() + QStringLiteral(": reading…"));
    const int generation = ++m_generation;
    const QDate today = m_today();
    auto future = m_kind == PeriodData::Kind::Month ? m_loader.month(m_year, m_month, today) : m_loader.year(m_year, today);
    whenReady(this, future, [this, generation](const Loaded<PeriodData> &result) {
        if (generation == m_generation)
            apply(result);
    });
}

void PeriodView::refresh()
{
    const QDate t = m_today();
    if (m_year <= 0)
        setPeriod(t.year(), t.month());
    else if (!m_loading && m_year == t.year() && (m_kind == PeriodData::Kind::Year || m_month == t.month()))
        setPeriod(m_year, m_month);
}

QString PeriodView::describe() const
{
    if (m_kind == PeriodData::Kind::Year)
        return QString::number(m_year);
    return QLocale::c().toString(QDate(m_year, m_month, 1), QStringLiteral("MMMM yyyy"));
}

void PeriodView::apply(const Loaded<PeriodData> &result)
{
    m_loading = false;
    if (!result.data) {
        m_content->showReason(result.error);
        m_summary->setText(describe());
        emit loaded();
        return;
    }
    m_model->setPeriod(*result.data);
    rebuildChart();
    m_summary->setText(summary());
    m_content->showContent();
    emit loaded();
}

void PeriodView::rebuildChart()
{
    m_chart->removeAllSeries();
    m_bars = new QStackedBarSeries;
    m_bars->setBarWidth(0.7);
    const PeriodData &data = m_model->period();
    QStringList labels;
    for (const PeriodRow &row : data.rows)
        labels << row.label;
    m_categories->setCategories(labels);
    double top = 0;
    for (int slot : data.inverters) {
        const int column = m_model->columnOfSlot(slot);
        auto *set = new QBarSet(m_model->headerData(column, Qt::Horizontal).toString().chopped(6)); // " (kWh)"
        set->setColor(slotColor(slot));
        set->setBorderColor(plotColor());
        QList<qreal> values;
        for (int row = 0; row < m_model->rowCount(); ++row)
            values << m_model->index(row, column).data(ValueRole).toDouble(); // none: 0
        set->append(values);
        m_bars->append(set);
    }
    m_plant = dots(QStringLiteral("Plant"), slotColor(0), QScatterSeries::MarkerShapeCircle, 7);
    QList<QPointF> plant;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QVariant v = m_model->index(row, m_model->plantColumn()).data(ValueRole);
        if (v.isValid()) {
            plant << QPointF(row, v.toDouble());
            top = std::max(top, v.toDouble());
        }
    }
    m_plant->replace(plant);
    // The marks name their day (month) and yield in the legend; on the
    // chart they sit on the bar.
    const bool monthly = m_kind == PeriodData::Kind::Month;
    const auto rowText = [this](int row) { return this->rowText(row); };
    const auto markName = [&](const char *what, int row) {
        QString name = QString::fromLatin1(what) + (monthly ? QStringLiteral(" day") : QStringLiteral(" month"));
        if (row < 0)
            return name;
        return name + QStringLiteral(": ") + rowText(row);
    };
    m_best = dots(markName("Best", data.bestRow), goodColor(), QScatterSeries::MarkerShapeTriangle, 14);
    m_worst = dots(markName("Worst", data.worstRow), badColor(), QScatterSeries::MarkerShapeRotatedRectangle, 14);
    if (data.bestRow >= 0)
        m_best->append(data.bestRow, kWh(data.rows[data.bestRow].wh.value(0)));
    if (data.worstRow >= 0)
        m_worst->append(data.worstRow, kWh(data.rows[data.worstRow].wh.value(0)));

    for (QAbstractSeries *s : std::initializer_list<QAbstractSeries *>{m_bars, m_plant, m_best, m_worst}) {
        m_chart->addSeries(s);
        s->attachAxis(m_categories);
        s->attachAxis(m_energy);
    }
    // Bars in the legend as the squares of their colour.
    for (QLegendMarker *marker : m_chart->legend()->markers(m_bars))
        marker->setShape(QLegend::MarkerShapeRectangle);
    // Room above the tallest bar for its mark.
    m_energy->setRange(0, top > 0 ? top * 1.06 : 1.0);
    m_energy->applyNiceNumbers();
    connect(m_bars, &QStackedBarSeries::clicked, this, [this](int index) {
        const PeriodData &d = m_model->period();
        if (index < 0 || index >= d.rows.size())
            return;
        if (m_kind == PeriodData::Kind::Month)
            emit dayChosen(d.rows[index].date);
        else
            emit monthChosen(d.year, index + 1);
    });
}

QString PeriodView::rowText(int row) const
{
    const PeriodData &d = m_model->period();
    const PeriodRow &r = d.rows[row];
    if (m_kind == PeriodData::Kind::Month)
        return QStringLiteral("%1, %2").arg(QLocale::c().toString(r.date, QStringLiteral("d MMM")), kwhText(r.wh.value(0)));
    return QStringLiteral("%1, %2 kWh a day").arg(r.label).arg(kWh(r.wh.value(0)) / std::max(1, r.days), 0, 'f', 1);
}

QString PeriodView::summary() const
{
    const PeriodData &d = m_model->period();
    const QString unit = m_kind == PeriodData::Kind::Month ? QStringLiteral("day") : QStringLiteral("month");
    QStringList parts{describe() + QStringLiteral(": plant ") + kwhText(d.plantWh)};
    if (d.plantWh == 0)
        parts << QStringLiteral("no yield recorded");
    if (d.bestRow >= 0)
        parts << QStringLiteral("best %1 %2").arg(unit, rowText(d.bestRow));
    if (d.worstRow >= 0)
        parts << QStringLiteral("worst %1 %2").arg(unit, rowText(d.worstRow));
    const auto dayText = [](const DailyYield &y) {
        return QStringLiteral("%1, %2").arg(QLocale::c().toString(y.day, QStringLiteral("d MMM")), kwhText(y.wh));
    };
    if (d.bestDay)
        parts << QStringLiteral("best day ") + dayText(*d.bestDay);
    if (d.worstDay)
        parts << QStringLiteral("worst day ") + dayText(*d.worstDay);
    return parts.join(QStringLiteral("; "));
}

void PeriodView::exportCsv(const QString &file)
{
    const QDate from = QDate(m_year, m_month, 1);
    const QDate to = m_kind == PeriodData::Kind::Month ? from.addMonths(1).addDays(-1) : QDate(m_year, 12, 31);
    reportFileWrite(this, m_loader.exportCsv(CsvKind::DailyYields, from, to, file), file, [this](const QString &text) { emit status(text); });
}

void PeriodView::savePng(const QString &file)
{
    reportFileWrite(this, m_loader.savePng(m_chartView->grab().toImage(), file), file, [this](const QString &text) { emit status(text); });
}

QString PeriodView::reason() const
{
    return m_content->reason();
}

} // namespace plant
