#pragma once

#include "web/webjson.h"

#include <QByteArray>

// The plant in Prometheus' text exposition format (0.0.4) for /metrics:
// one family per quantity, base units, every inverter's samples labelled
// with its name and slot; a sample is left out while its value never came.
// Pure: the values and the time are arguments.

namespace web {

struct MetricsInput {
    const LivePlant *plant = nullptr;
    const NowExtras *extras = nullptr;
    int streamClients = 0;
    QString version;
    QString commit;
    qint64 nowMs = 0;
};

QByteArray metricsText(const MetricsInput &in);

// A label value with \, " and newline escaped as the format wants.
QByteArray escapeLabel(const QString &value);

} // namespace web
