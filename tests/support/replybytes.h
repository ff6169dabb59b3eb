#pragma once

#include "protocol/replies.h"

#include <QByteArray>
#include <QtEndian>

#include <array>

// The answers as an inverter sends them, for test peers: the fields the
// monitor reads at their offsets, every other byte a filler of its own.

// An energy answer (11 bytes): the watt-hour counter at offsets 5..8.
inline QByteArray energyReply(qint32 wh)
{
    QByteArray r(EnergyReplySize, '\x11');
    qToLittleEndian<qint32>(wh, r.data() + 5);
    return r;
}

// A status answer (15 bytes): the state code at offset 5.
inline QByteArray statusReply(quint8 code)
{
    QByteArray r(StatusReplySize, '\x22');
    r[5] = char(code);
    return r;
}

// A power-parameters answer (73 bytes): the raw counts in the order DC input
// 1..3 (offsets 5, 15, 25), AC phase 1..3 (35, 43, 51), each voltage x10,
// current x100, power.
inline QByteArray powerReply(const std::array<std::array<quint16, 3>, 6> &dcThenAc)
{
    QByteArray r(PowerReplySize, '\x33');
    const int offsets[6] = {5, 15, 25, 35, 43, 51};
    for (int b = 0; b < 6; ++b)
        for (int q = 0; q < 3; ++q)
            qToLittleEndian<quint16>(dcThenAc[b][q], r.data() + offsets[b] + 2 * q);
    return r;
}
