// Answers of the inverters, the plant totals and the LED panel messages.
#include "monitor/monitorcore.h"

#include "monitor/monitorview.h"
#include "net/simpletcp.h"
#include "protocol/formats.h"
#include "protocol/panelmessage.h"
#include "protocol/replies.h"

// An answer is told apart by its size alone. It is shown in the slot of the
// link that delivered it; an 11-byte answer is daily or total energy by the
// last request made on that same link.
void MonitorCore::TCPDataAvailable(int slot, int DataSize)
{
    TSimpleTCPClient *link = m_tcp[slot];
    auto &buffer = m_state.ReplyBuffer;
    if (DataSize > int(buffer.size())) {
        // No answer is this long: take it all off the link and drop it, so no
        // stale remainder can later pass for an answer.
        link->DiscardBytes(DataSize, true);
        return;
    }
    if (link->ReceiveBytes(buffer.data(), DataSize, true) != DataSize)
        return; // failed (the link reported it) or short: nothing fresh to show

    const QString size = QString::number(DataSize);
    switch (classifyReply(DataSize)) {
    case ReplyKind::Energy: {
        const qint32 wattHours = decodeEnergy(buffer.data());
        if (m_state.LastCommandOnLink[slot] == qint8(Command::DailyEnergy)) {
            if (!m_state.QuietLog)
                appendLog(QStringLiteral("Daily energy:DataSize: ") + size);
            m_view->showDailyEnergy(slot, formatEnergyWh(wattHours));
            publish(Reading::energy(slot, ReadingKind::DailyEnergy, wattHours, plantFigures()));
        } else {
            if (!m_state.QuietLog)
                appendLog(QStringLiteral("Total energy:DataSize: ") + size);
            m_state.Totals.SlotEnergy[slot] = energyMWh(wattHours);
            m_view->showTotalEnergy(slot, formatSixDigits(m_state.Totals.SlotEnergy[slot]));
            refreshEnergy();
            publish(Reading::energy(slot, ReadingKind::TotalEnergy, wattHours, plantFigures()));
            SendDataToPanel();
        }
        break;
    }
    case ReplyKind::PowerParameters:
        if (!m_state.QuietLog)
            appendLog(QStringLiteral("Power parameters:DataSize: ") + size);
        ProcessPower(slot);
        break;
    case ReplyKind::Status: {
        if (!m_state.QuietLog)
            appendLog(QStringLiteral("Status parameters:DataSize: ") + size);
        const quint8 code = decodeStatusCode(buffer.data());
        if (const auto text = statusText(code))
            m_view->showStatus(slot, *text);
        publish(Reading::status(slot, code, plantFigures()));
        break;
    }
    case ReplyKind::None:
        break; // consumed and dropped
    }
}

void MonitorCore::ProcessPower(int slot)
{
    const PowerParameters p = decodePowerParameters(m_state.ReplyBuffer.data());
    if (InverterSlot::isSlot(slot)) {
        PowerTexts texts;
        for (int b = 0; b < PowerParameters::BlockCount; ++b) {
            const PowerBlock &block = p.blocks[b];
            // The texts of voltage(), current() and power() in the general
            // format, written from the counters themselves.
            texts.values[b][0] = formatScaled(block.rawVoltage, 1, m_locale) + QStringLiteral(" V");
            texts.values[b][1] = formatScaled(block.rawCurrent, 2, m_locale) + QStringLiteral(" A");
            texts.values[b][2] = formatScaled(block.rawPower, 0, m_locale) + QStringLiteral(" W");
        }
        m_state.Totals.SlotPower[slot] = p.inverterPowerKw();
        texts.inverterPower = formatScaled(p.inverterPowerWatts(), 3, m_locale) + QStringLiteral(" KW");
        m_view->showPowerValues(slot, texts);
    }
    refreshPower();
    if (InverterSlot::isSlot(slot))
        publish(Reading::powerParameters(slot, p, double(m_state.Totals.SlotPower[slot]), plantFigures()));
}

void MonitorCore::refreshEnergy()
{
    m_state.Totals.refreshEnergy();
    m_energyTotal = formatSixDigits(m_state.Totals.PlantEnergy);
    m_co2Total = formatSixDigits(m_state.Totals.PlantCO2);
    m_view->showPlantEnergy(m_energyTotal, m_co2Total);
}

void MonitorCore::refreshPower()
{
    m_state.Totals.refreshPower();
    m_powerTotal = formatSixDigits(m_state.Totals.PlantPower);
    m_view->showPlantPower(m_powerTotal);
}

void MonitorCore::setPlantTexts(const QString &power, const QString &energy, const QString &co2)
{
    m_powerTotal = power;
    m_energyTotal = energy;
    m_co2Total = co2;
    m_view->showPlantPower(m_powerTotal);
    m_view->showPlantEnergy(m_energyTotal, m_co2Total);
}

PlantFigures MonitorCore::plantFigures() const
{
    const PlantTotals &t = m_state.Totals;
    return {double(t.PlantPower), double(t.PlantEnergy), double(t.PlantCO2)};
}

// Each figure is read just before its own message, so a figure changed in a
// pause reaches the later messages. A call may start inside the pause of
// another; each message is handed to the link whole, so two never mix.
void MonitorCore::SendDataToPanel()
{
    const std::pair<char, const QString *> messages[] = {
        {PanelPowerLetter, &m_powerTotal},
        {PanelEnergyLetter, &m_energyTotal},
        {PanelCO2Letter, &m_co2Total},
    };
    for (const auto &[letter, figure] : messages) {
        const QByteArray message = composePanelMessage(letter, *figure);
        const int sent = m_tcpPanel->SendBytes(message.constData(), int(message.size()));
        publish(Reading::panelSent(message, sent == int(message.size()), plantFigures()));
        pause(m_durations.panelPause);
    }
}

void MonitorCore::Button3Click()
{
    SendDataToPanel();
}
