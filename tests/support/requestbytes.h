#pragma once

#include "protocol/requestframe.h"

#include <QByteArray>

// The request frames as a peer receives them, built from the protocol's own
// frames (whose bytes the protocol test pins down).
inline QByteArray requestBytes(Command command)
{
    const RequestFrameBytes frame = requestFrame(command);
    return QByteArray(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size()));
}

inline const QByteArray kStatus = requestBytes(Command::Status);
inline const QByteArray kPower = requestBytes(Command::PowerParameters);
inline const QByteArray kDaily = requestBytes(Command::DailyEnergy);
inline const QByteArray kTotal = requestBytes(Command::TotalEnergy);
