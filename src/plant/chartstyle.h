#pragma once

#include <QChart>
#include <QChartView>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QXYSeries>

class QAbstractItemModel;
class QAbstractAxis;

namespace plant {

// The Plant window's looks, taken from the main window: its Tahoma 11 px
// text in the window-text colour on the button face, and the readouts'
// dark ground: every plot area is black like a readout, the plant is drawn
// in the large readouts' yellow, each inverter in a colour of its own that
// stays the same in every view, a good mark in the lamp's lime and a bad
// one in the lamps' red.
QColor slotColor(int slot); // 0 the plant, 1..6 the inverters
QColor goodColor();
QColor badColor();
QColor plotColor();
QColor gridColor();
QColor notWatchedColor(); // time when no monitor ran

// A chart without animation, title or rounded corners: the window's
// background around a black plot area, the legend below in the window's
// text face.
void styleChart(QChart *chart);
// Labels and title in the window's face, grid lines in dark grey.
void styleAxis(QAbstractAxis *axis, const QString &title);
// A view for the chart, antialiased; the view owns the chart.
QChartView *newChartView(QChart *chart, QWidget *parent);

// Keeps an XY series equal to two columns of a model (ValueRole): a point
// per row that has a value in the y column, x from the x column, in row
// order. A value changed or added in the last row changes or appends the
// last point only; anything else sets the series anew in one call.
class ColumnSeries : public QObject {
    Q_OBJECT
public:
    ColumnSeries(QAbstractItemModel *model, int xColumn, int yColumn, QXYSeries *series, QObject *parent = nullptr);

    QXYSeries *series() const { return m_series; }
    int yColumn() const { return m_y; }
    // Sets every point from the model.
    void reload();

private:
    void rowChanged(int row);
    std::optional<QPointF> pointOf(int row) const;

    QAbstractItemModel *m_model;
    int m_x;
    int m_y;
    QPointer<QXYSeries> m_series;
};

} // namespace plant
