#include "reading.h"

#include <QDebug>

Reading Reading::status(int slot, quint8 code, const PlantFigures &plant)
{
    Reading r;
    r.slot = slot;
    r.kind = ReadingKind::Status;
    r.statusCode = code;
    r.plant = plant;
    return r;
}

Reading Reading::powerParameters(int slot, const PowerParameters &power, double inverterPowerKw,
                                 const PlantFigures &plant)
{
    Reading r;
    r.slot = slot;
    r.kind = ReadingKind::PowerParameters;
    r.power = power;
    r.inverterPowerKw = inverterPowerKw;
    r.plant = plant;
    return r;
}

Reading Reading::energy(int slot, ReadingKind dailyOrTotal, qint32 wattHours, const PlantFigures &plant)
{
    Reading r;
    r.slot = slot;
    r.kind = dailyOrTotal;
    r.wattHours = wattHours;
    r.plant = plant;
    return r;
}

Reading Reading::requestSent(int slot, Command command, bool ok)
{
    Reading r;
    r.slot = slot;
    r.kind = ReadingKind::RequestSent;
    r.command = command;
    r.ok = ok;
    return r;
}

Reading Reading::linkEvent(int slot, ReadingKind connectedOrDisconnected)
{
    Reading r;
    r.slot = slot;
    r.kind = connectedOrDisconnected;
    return r;
}

Reading Reading::linkError(int slot, int errorCode, const QString &errorText)
{
    Reading r;
    r.slot = slot;
    r.kind = ReadingKind::LinkError;
    r.errorCode = errorCode;
    r.errorText = errorText;
    return r;
}

Reading Reading::panelSent(const QByteArray &message, bool ok, const PlantFigures &plant)
{
    Reading r;
    r.slot = PanelSlot;
    r.kind = ReadingKind::PanelSent;
    r.panelMessage = message;
    r.ok = ok;
    r.plant = plant;
    return r;
}

Reading Reading::autoReadSwitched(bool on)
{
    Reading r;
    r.slot = 0;
    r.kind = ReadingKind::AutoRead;
    r.autoRead = on;
    return r;
}

const char *readingKindName(ReadingKind kind)
{
    switch (kind) {
    case ReadingKind::Status:
        return "status";
    case ReadingKind::PowerParameters:
        return "power_parameters";
    case ReadingKind::DailyEnergy:
        return "daily_energy";
    case ReadingKind::TotalEnergy:
        return "total_energy";
    case ReadingKind::RequestSent:
        return "request_sent";
    case ReadingKind::Connected:
        return "connected";
    case ReadingKind::Disconnected:
        return "disconnected";
    case ReadingKind::LinkError:
        return "link_error";
    case ReadingKind::PanelSent:
        return "panel_sent";
    case ReadingKind::AutoRead:
        return "auto_read";
    }
    return "unknown";
}

QDebug operator<<(QDebug debug, const Reading &r)
{
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "Reading(" << readingKindName(r.kind) << " slot " << r.slot << " at "
                              << r.timeMs;
    switch (r.kind) {
    case ReadingKind::Status:
        debug << " code " << r.statusCode;
        break;
    case ReadingKind::PowerParameters:
        debug << " raw";
        for (const PowerBlock &b : r.power.blocks)
            debug << ' ' << b.rawVoltage << '/' << b.rawCurrent << '/' << b.rawPower;
        debug << " inverter " << r.inverterPowerKw << " kW";
        break;
    case ReadingKind::DailyEnergy:
    case ReadingKind::TotalEnergy:
        debug << " Wh " << r.wattHours;
        break;
    case ReadingKind::RequestSent:
        debug << " command 0x" << Qt::hex << int(r.command) << Qt::dec << (r.ok ? " sent" : " not sent");
        break;
    case ReadingKind::LinkError:
        debug << " error " << r.errorCode << ' ' << r.errorText;
        break;
    case ReadingKind::PanelSent:
        debug << " message " << r.panelMessage.toHex(' ') << (r.ok ? " sent" : " not sent");
        break;
    case ReadingKind::AutoRead:
        debug << (r.autoRead ? " on" : " off");
        break;
    case ReadingKind::Connected:
    case ReadingKind::Disconnected:
        break;
    }
    if (r.isAnswer() || r.kind == ReadingKind::PanelSent)
        debug << " plant " << r.plant.powerKw << " kW " << r.plant.energyMWh << " MWh " << r.plant.co2Kg << " kg";
    debug << ')';
    return debug;
}
