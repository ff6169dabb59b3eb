#pragma once

#include "periodmodel.h"
#include "plantloader.h"

#include <QWidget>

#include <functional>

class QBarCategoryAxis;
class QChart;
class QChartView;
class QDateEdit;
class QLabel;
class QScatterSeries;
class QSpinBox;
class QStackedBarSeries;
class QValueAxis;

namespace plant {

class ContentOrReason;
class NumbersTable;

// The Month view (a bar per day) or the Year view (a bar per month): yields
// stacked per inverter, the plant's yield as a dot on each bar, the best
// and the worst day (month) marked and named with their yield in the
// legend, and the numbers in a table under the chart. A click on a bar asks for that day (month) in its own view.
class PeriodView : public QWidget {
    Q_OBJECT
public:
    PeriodView(PeriodData::Kind kind, PlantLoader &loader, std::function<QDate()> today, QWidget *parent = nullptr);
    ~PeriodView() override;

    PeriodData::Kind kind() const { return m_kind; }
    // Reads and shows a month (month 1..12), or a year (month ignored).
    void setPeriod(int year, int month = 1);
    int year() const { return m_year; }
    int month() const { return m_month; }
    // Reads the period shown again when it holds today; the first call
    // shows the current month (year).
    void refresh();

    void exportCsv(const QString &file);
    void savePng(const QString &file);

    PeriodModel *model() const { return m_model; }
    QChart *chart() const { return m_chart; }
    QChartView *chartView() const { return m_chartView; }
    QStackedBarSeries *bars() const { return m_bars; }
    QScatterSeries *plantDots() const { return m_plant; }
    QScatterSeries *bestMark() const { return m_best; }
    QScatterSeries *worstMark() const { return m_worst; }
    QBarCategoryAxis *categoryAxis() const { return m_categories; }
    QValueAxis *energyAxis() const { return m_energy; }
    QString reason() const;
    QString summary() const;
    bool hasLoaded() const { return m_year > 0 && !m_loading; }

signals:
    void loaded();
    void status(const QString &text);
    void dayChosen(const QDate &day);
    void monthChosen(int year, int month);

private:
    void apply(const Loaded<PeriodData> &result);
    void rebuildChart();
    QString describe() const;
    // A marked row as words: "4 Dec, 348.436 kWh", "Nov, 320.4 kWh a day".
    QString rowText(int row) const;

    PeriodData::Kind m_kind;
    PlantLoader &m_loader;
    std::function<QDate()> m_today;
    int m_year = 0;
    int m_month = 0;
    bool m_loading = false;
    int m_generation = 0;

    QDateEdit *m_monthEdit = nullptr;
    QSpinBox *m_yearEdit = nullptr;
    QLabel *m_summary = nullptr;
    ContentOrReason *m_content = nullptr;
    PeriodModel *m_model = nullptr;
    QChart *m_chart = nullptr;
    QChartView *m_chartView = nullptr;
    QStackedBarSeries *m_bars = nullptr;
    QScatterSeries *m_plant = nullptr;
    QScatterSeries *m_best = nullptr;
    QScatterSeries *m_worst = nullptr;
    QBarCategoryAxis *m_categories = nullptr;
    QValueAxis *m_energy = nullptr;
    NumbersTable *m_table = nullptr;
};

} // namespace plant
