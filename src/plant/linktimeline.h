#pragma once

#include "plantdata.h"

#include <QWidget>

namespace plant {

// The links' day as a strip per link (inverters 1..6, then the LED panel)
// across the local day from 00:00 to 24:00: connected in the lamps' green,
// down in their red, in error red with dark stripes, not watched (no
// monitor ran) grey, nothing recorded left empty; a legend names the
// states, so no state is told by colour alone. A tool tip over a strip
// names the link, the state, its times and the error. The numbers are in the Links view's tables.
class LinkTimeline : public QWidget {
    Q_OBJECT
public:
    explicit LinkTimeline(QWidget *parent = nullptr);

    void setLinks(const LinksData &data, qint64 dayStartMs, qint64 dayEndMs);

    // The interval under a point of the widget, nullptr when none.
    const history::LinkInterval *intervalAt(const QPoint &pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Geometry {
        QRect plot;   // the time strip area
        int rowHeight = 0;
        int nameWidth = 0;
    };
    Geometry geometryNow() const;
    int xOf(qint64 ms, const Geometry &g) const;

    LinksData m_data;
    qint64 m_dayStartMs = 0;
    qint64 m_dayEndMs = 1;
};

} // namespace plant
