#pragma once

#include <QVariant>

namespace plant {

// The number behind a cell of the Plant window's tables, as a double: the
// value the charts draw (kW, kWh, seconds; a time column gives UTC ms). The
// display role holds the same number as text for people and screen readers.
// Empty where the table shows no number.
constexpr int ValueRole = Qt::UserRole + 1;

// How the tables align a number: right, so that digits line up.
inline QVariant numberAlignment()
{
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
}

} // namespace plant
