#pragma once

#include "daymodels.h"
#include "plantloader.h"
#include "readings/reading.h"

#include <QDate>
#include <QWidget>

#include <functional>

class QDateEdit;
class QLabel;
class QAreaSeries;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
class QChart;
class QChartView;

namespace plant {

class ColumnSeries;
class ContentOrReason;
class NumbersTable;

// The Day view: the power curve of one day (the plant and each inverter,
// 5-minute averages, local time from the first to the last light), the
// day's yields beside it and the curve's numbers under it. Time when no
// monitor ran shows as grey bands ("not watched"): a line across one joins
// two averages, nothing was measured between them. Today's curve
// grows with the live readings: a power answer moves the last point of its
// inverter and of the plant, or adds one, without reading the history again.
class DayView : public QWidget {
    Q_OBJECT
public:
    // nowMs: the clock of the readings (what "today" is). liveSlots: the
    // inverters expected to answer (columns even before their first answer).
    DayView(PlantLoader &loader, const LinkNames &names, const QList<int> &liveSlots,
            std::function<qint64()> nowMs, QWidget *parent = nullptr);
    ~DayView() override;

    // Reads and shows the day; today follows the live readings.
    void setDay(const QDate &day);
    QDate day() const { return m_day; }
    bool isToday() const { return m_today; }
    // A reading of the stream: power and daily-energy answers of the day
    // shown reach the curve and the yields (held back while the day is
    // being read, and then only what the read did not contain).
    void takeReading(const Reading &reading);

    // The file names of the exports; the write happens off this thread.
    void exportAnswersCsv(const QString &file);
    void exportYieldsCsv(const QString &file);
    void savePng(const QString &file);

    DayCurveModel *curveModel() const { return m_curve; }
    YieldsModel *yieldsModel() const { return m_yields; }
    QChart *chart() const { return m_chart; }
    QChartView *chartView() const { return m_chartView; }
    QDateTimeAxis *timeAxis() const { return m_timeAxis; }
    QValueAxis *powerAxis() const { return m_powerAxis; }
    // The line series of a slot (0 the plant), null when none.
    QLineSeries *seriesOf(int slot) const;
    // The reason shown instead of the chart; empty while the chart shows.
    QString reason() const;
    // The grey bands of time not watched, one series for all of them (null
    // when there are none): its upper line goes up at each band's start and
    // down at its end, within the time axis.
    QAreaSeries *notWatchedBands() const { return m_bands; }
    QString summary() const;
    bool isLoading() const { return m_loading; }

signals:
    // The day's data is shown (or its reason); after every setDay().
    void loaded();
    // A line for the window's status bar (an export's outcome).
    void status(const QString &text);

private:
    void apply(const Loaded<DayData> &result);
    void rebuildSeries();
    void fitAxes();
    void placeBands();
    void markFewPoints();
    void addLive(const Reading &reading);
    void showSummary();
    void finishExport(QFuture<QString> future, const QString &file);

    PlantLoader &m_loader;
    LinkNames m_names;
    QList<int> m_liveSlots;
    std::function<qint64()> m_nowMs;
    QDate m_day;
    bool m_today = false;
    bool m_loading = false;
    int m_generation = 0;
    QList<Reading> m_held; // live readings that came while today was read
    QMap<int, qint64> m_recordedUpTo; // per slot: power answers up to here are in the curve read

    QDateEdit *m_date = nullptr;
    QLabel *m_summary = nullptr;
    ContentOrReason *m_content = nullptr;
    DayCurveModel *m_curve = nullptr;
    YieldsModel *m_yields = nullptr;
    QChart *m_chart = nullptr;
    QChartView *m_chartView = nullptr;
    QDateTimeAxis *m_timeAxis = nullptr;
    QValueAxis *m_powerAxis = nullptr;
    QList<ColumnSeries *> m_bindings;
    QList<history::TimeSpan> m_notWatched; // of the day shown
    QAreaSeries *m_bands = nullptr;        // under the lines
    NumbersTable *m_curveTable = nullptr;
    NumbersTable *m_yieldsTable = nullptr;
};

} // namespace plant
