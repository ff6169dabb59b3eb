#include "chartstyle.h"

#include "inverterslot.h"

#include "style/fonts.h"
#include "plantroles.h"

#include <QAbstractAxis>
#include <QAbstractItemModel>
#include <QApplication>
#include <QGraphicsLayout>
#include <QLegend>
#include <QPalette>

namespace plant {

QColor slotColor(int slot)
{
    // Bright on black and told apart also by most colour-blind eyes.
    static const PerSlot<QColor> colors = {
            QColor(255, 255, 0),   // the plant: the large readouts' yellow
            QColor(86, 180, 233),  // sky blue
            QColor(230, 159, 0),   // orange
            QColor(0, 190, 160),   // bluish green
            QColor(204, 121, 167), // reddish purple
            QColor(150, 140, 255), // lavender
            QColor(200, 200, 200), // light grey
    };
    return InverterSlot::isSlot(slot) || slot == 0 ? colors[slot] : colors[InverterSlot::Last];
}

QColor goodColor()
{
    return QColor(0, 255, 0);
}

QColor badColor()
{
    return QColor(255, 0, 0);
}

QColor plotColor()
{
    return QColor(0, 0, 0);
}

QColor gridColor()
{
    return QColor(70, 70, 70);
}

QColor notWatchedColor()
{
    return QColor(128, 128, 128);
}

void styleChart(QChart *chart)
{
    const QPalette palette = QApplication::palette();
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setTheme(QChart::ChartThemeLight);
    chart->setBackgroundRoundness(0);
    chart->setBackgroundBrush(palette.color(QPalette::Window));
    chart->setBackgroundPen(Qt::NoPen);
    chart->setPlotAreaBackgroundBrush(plotColor());
    chart->setPlotAreaBackgroundVisible(true);
    chart->setMargins(QMargins(4, 4, 8, 2));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setFont(monitorFont(11));
    QLegend *legend = chart->legend();
    legend->setAlignment(Qt::AlignBottom);
    legend->setFont(monitorFont(11));
    legend->setLabelColor(palette.color(QPalette::WindowText));
    legend->setMarkerShape(QLegend::MarkerShapeFromSeries);
}

void styleAxis(QAbstractAxis *axis, const QString &title)
{
    const QPalette palette = QApplication::palette();
    axis->setLabelsFont(monitorFont(11));
    axis->setLabelsColor(palette.color(QPalette::WindowText));
    QFont titleFont = monitorFont(11);
    titleFont.setBold(true);
    axis->setTitleFont(titleFont);
    axis->setTitleBrush(palette.color(QPalette::WindowText));
    axis->setTitleText(title);
    axis->setGridLineColor(gridColor());
    axis->setMinorGridLineColor(gridColor().darker(140));
    axis->setLinePenColor(palette.color(QPalette::Dark));
    axis->setTruncateLabels(false);
}

QChartView *newChartView(QChart *chart, QWidget *parent)
{
    auto *view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    view->setFrameShape(QFrame::NoFrame);
    view->setMinimumSize(320, 200);
    return view;
}

// ---------------------------------------------------------------------------
// ColumnSeries

ColumnSeries::ColumnSeries(QAbstractItemModel *model, int xColumn, int yColumn, QXYSeries *series, QObject *parent)
    : QObject(parent), m_model(model), m_x(xColumn), m_y(yColumn), m_series(series)
{
    connect(model, &QAbstractItemModel::modelReset, this, &ColumnSeries::reload);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ColumnSeries::reload);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ColumnSeries::reload);
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        if (last == m_model->rowCount() - 1 && first == last)
            rowChanged(last);
        else
            reload();
    });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                if (m_y < topLeft.column() || m_y > bottomRight.column())
                    return;
                if (topLeft.row() == bottomRight.row())
                    rowChanged(topLeft.row());
                else
                    reload();
            });
    reload();
}

std::optional<QPointF> ColumnSeries::pointOf(int row) const
{
    const QVariant y = m_model->index(row, m_y).data(ValueRole);
    const QVariant x = m_model->index(row, m_x).data(ValueRole);
    if (!y.isValid() || !x.isValid())
        return std::nullopt;
    return QPointF(x.toDouble(), y.toDouble());
}

void ColumnSeries::reload()
{
    if (!m_series)
        return;
    QList<QPointF> points;
    points.reserve(m_model->rowCount());
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (const auto p = pointOf(row))
            points.append(*p);
    m_series->replace(points);
}

void ColumnSeries::rowChanged(int row)
{
    if (!m_series)
        return;
    if (row != m_model->rowCount() - 1) {
        reload();
        return;
    }
    const std::optional<QPointF> p = pointOf(row);
    if (!p)
        return; // an empty cell adds no point (a fresh row, before its value)
    const int n = m_series->count();
    if (n > 0 && m_series->at(n - 1).x() == p->x())
        m_series->replace(n - 1, *p);
    else if (n == 0 || m_series->at(n - 1).x() < p->x())
        m_series->append(*p);
    else
        reload();
}

} // namespace plant
