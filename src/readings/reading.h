#pragma once

#include "protocol/replies.h"
#include "protocol/requestframe.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

class QDebug;

// What one reading tells of.
enum class ReadingKind : quint8 {
    Status,          // a status answer: statusCode (any byte, also outside 0..5)
    PowerParameters, // a power-parameters answer: power, inverterPowerKw
    DailyEnergy,     // an energy answer to a daily-energy request: wattHours
    TotalEnergy,     // an energy answer to a total-energy request: wattHours
    RequestSent,     // a request frame handed to an inverter's link: command, ok
    Connected,       // a link is up (inverter slot or PanelSlot)
    Disconnected,    // a link was closed (by either side)
    LinkError,       // a link failed: errorCode, errorText (the link is down)
    PanelSent,       // one LED panel message handed to the panel link: panelMessage, ok
    AutoRead,        // the Auto-Read box was ticked (autoRead true) or cleared
};

// The plant's figures as the window shows them once the reading is handled:
// PlantPower in kW, PlantEnergy in MWh, PlantCO2 in kg.
struct PlantFigures {
    double powerKw = 0;
    double energyMWh = 0;
    double co2Kg = 0;

    friend bool operator==(const PlantFigures &, const PlantFigures &) = default;
};

// One time-stamped event of the monitor: a decoded answer, a request, a link
// event, a panel message or a switch of Auto-Read. Only the fields its kind
// names are meaningful; the others keep their defaults.
struct Reading {
    static constexpr int PanelSlot = 7; // the LED panel's link

    qint64 timeMs = 0; // UTC milliseconds since the epoch, from the stream's clock
    qint64 monoMs = 0; // the stream's monotonic clock at the same moment (Clock::monotonicMs)
    int slot = 0;      // inverter 1..6, PanelSlot, or 0 (AutoRead)
    ReadingKind kind = ReadingKind::Status;

    quint8 statusCode = 0;
    PowerParameters power;      // the eighteen values as received (raw counts)
    double inverterPowerKw = 0; // the inverter power shown in TPower_n
    qint32 wattHours = 0;       // daily or total energy counter of the inverter
    Command command = Command::Status;
    bool ok = true;             // RequestSent, PanelSent: the link took every byte
    int errorCode = 0;          // LinkError: Windows Sockets number, above 10000
    QString errorText;          // LinkError: its text as logged
    QByteArray panelMessage;    // PanelSent: the bytes handed to the panel link
    bool autoRead = false;      // AutoRead: ticked
    PlantFigures plant;         // answers and PanelSent: the plant after this reading

    bool isAnswer() const { return kind <= ReadingKind::TotalEnergy; }
    bool isLinkEvent() const
    {
        return kind == ReadingKind::Connected || kind == ReadingKind::Disconnected
               || kind == ReadingKind::LinkError;
    }
    bool isPanel() const { return slot == PanelSlot; }

    // Readings as the window makes them (time stamp 0: the stream stamps them).
    static Reading status(int slot, quint8 code, const PlantFigures &plant);
    static Reading powerParameters(int slot, const PowerParameters &power, double inverterPowerKw,
                                   const PlantFigures &plant);
    static Reading energy(int slot, ReadingKind dailyOrTotal, qint32 wattHours, const PlantFigures &plant);
    static Reading requestSent(int slot, Command command, bool ok);
    static Reading linkEvent(int slot, ReadingKind connectedOrDisconnected);
    static Reading linkError(int slot, int errorCode, const QString &errorText);
    static Reading panelSent(const QByteArray &message, bool ok, const PlantFigures &plant);
    static Reading autoReadSwitched(bool on);

    friend bool operator==(const Reading &, const Reading &) = default;
};

// Lower-case names used in logs and files: "status", "power_parameters",
// "daily_energy", "total_energy", "request_sent", "connected",
// "disconnected", "link_error", "panel_sent", "auto_read".
const char *readingKindName(ReadingKind kind);

// Prints the kind, the slot, the time stamp and the fields of the kind, e.g.
// Reading(total_energy slot 3 at 1765543200000 Wh 1234567 plant 0 kW 6.2 MWh 3100 kg)
QDebug operator<<(QDebug debug, const Reading &reading);

Q_DECLARE_METATYPE(Reading)
