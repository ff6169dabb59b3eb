#pragma once

#include <QDate>
#include <QMetaType>

// One inverter's yield of one local day: what the history keeps, and what
// the alarm rules learn the inverters' usual shares from.
struct DayYield {
    QDate day;
    int slot = 0; // 1..6
    qint64 wh = 0;

    friend bool operator==(const DayYield &, const DayYield &) = default;
};
Q_DECLARE_METATYPE(DayYield)
