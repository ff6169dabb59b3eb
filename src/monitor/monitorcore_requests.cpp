// Requests to the inverters and the Auto-Read polling cycle.
#include "monitor/monitorcore.h"

#include "net/simpletcp.h"

#include <QTimer>

void MonitorCore::requestStep(Command command, int slot)
{
    m_state.LastCommand = qint8(command);
    m_state.LastCheck = checkByte(command);
    writeCommand(m_state.RequestFrame, quint8(m_state.LastCommand), m_state.LastCheck);
    m_state.LastCommandOnLink[slot] = m_state.LastCommand;
    // The result is not looked at: a failure reaches the log through the link.
    const int sent = m_tcp[slot]->SendBytes(m_state.RequestFrame.data(), int(m_state.RequestFrame.size()));
    publish(Reading::requestSent(slot, command, sent == int(m_state.RequestFrame.size())));
}

void MonitorCore::GBClick(int slot)
{
    m_state.ActiveInverter = slot;
}

// "Total Power": the status first; the pause lets its answer come in and be
// shown before the power parameters are asked for on the same link.
void MonitorCore::SBPClick(int slot)
{
    m_state.ActiveInverter = slot;
    requestStep(Command::Status, slot);
    pause(m_durations.totalPowerPause);
    requestStep(Command::PowerParameters, slot);
}

void MonitorCore::SBDClick(int slot)
{
    m_state.ActiveInverter = slot;
    requestStep(Command::DailyEnergy, slot);
}

void MonitorCore::SBTClick(int slot)
{
    m_state.ActiveInverter = slot;
    requestStep(Command::TotalEnergy, slot);
}

void MonitorCore::CB1Click(bool ticked)
{
    m_autoRead = ticked;
    if (ticked) {
        m_state.QuietLog = true;
        setTimerEnabled(m_timer1, true);
    } else {
        setTimerEnabled(m_timer1, false);
    }
    publish(Reading::autoReadSwitched(ticked));
}

// The buttons are pressed whatever their state and that of their links.
// Slot 6 is asked only by hand unless param.ini adds it at the end.
// The timer is off while the cycle runs, so the next interval starts when
// the cycle ends, not when it began.
void MonitorCore::Timer1Timer()
{
    setTimerEnabled(m_timer1, false);
    for (int slot = InverterSlot::First; slot <= m_lastPolledSlot; ++slot) {
        for (auto press : {&MonitorCore::SBPClick, &MonitorCore::SBDClick, &MonitorCore::SBTClick}) {
            (this->*press)(slot);
            pause(m_durations.pressPause);
        }
    }
    setTimerEnabled(m_timer1, true);
}
