#pragma once

#include "config/plantconfig.h"
#include "inverterslot.h"
#include "readings/readingsstream.h"

#include <QObject>

#include <array>
#include <optional>

// The plant as the readings stream last told it, for the web view: each
// inverter's last status, power parameters and energies with the time each
// came, and the plant's figures. Only subscribes; never asks anything.
// Lives on the stream's thread.
class LivePlant : public QObject {
    Q_OBJECT
public:
    struct Inverter {
        int slot = 0;
        QString name;
        bool switchedOff = false; // its host is "Null"
        bool polled = false;      // the Auto-Read cycle asks it
        std::optional<quint8> statusCode;
        qint64 statusMs = -1;
        std::optional<PowerParameters> power;
        double powerKw = 0; // the inverter power as the window shows it
        qint64 powerMs = -1;
        std::optional<qint32> dailyWh;
        qint64 dailyMs = -1;
        std::optional<qint32> totalWh;
        qint64 totalMs = -1;
    };

    LivePlant(ReadingsStream &stream, const PlantConfig &config, QObject *parent = nullptr);

    // Subscribes to the stream.
    void start();

    const Inverter &inverter(int slot) const { return m_inverters[size_t(slot)]; } // 1..6
    // The plant's figures after the last answer or panel message (kW, MWh,
    // kg); nullopt before the first.
    const std::optional<PlantFigures> &plant() const { return m_plant; }
    qint64 plantMs() const { return m_plantMs; }
    bool autoRead() const { return m_autoRead; }
    // Counts every reading taken: what a view compares to know that
    // something changed.
    quint64 revision() const { return m_revision; }

signals:
    // After one or more readings were taken (once per batch the stream emits).
    void changed();

private:
    void take(const Reading &reading);

    ReadingsStream &m_stream;
    PerSlot<Inverter> m_inverters;
    std::optional<PlantFigures> m_plant;
    qint64 m_plantMs = -1;
    bool m_autoRead = false;
    quint64 m_revision = 0;
    bool m_changePosted = false;
    QMetaObject::Connection m_subscription;
};
