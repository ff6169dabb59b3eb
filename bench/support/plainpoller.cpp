#include "plainpoller.h"

#include "procstats.h"

#include "config/inifile.h"
#include "config/plantconfig.h"
#include "durations.h"
#include "protocol/formats.h"
#include "protocol/panelmessage.h"
#include "protocol/planttotals.h"
#include "protocol/replies.h"
#include "protocol/requestframe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <memory>

namespace {

class PlainPoller {
public:
    explicit PlainPoller(const PlantConfig &config)
    {
        for (int slot : InverterSlot::all()) {
            auto &socket = m_inverters[slot];
            socket = std::make_unique<QTcpSocket>();
            QObject::connect(socket.get(), &QTcpSocket::readyRead, [this, slot] { onAnswer(slot); });
            socket->connectToHost(config.hosts[slot], config.ports[slot]);
        }
        m_panel.connectToHost(config.panelHost, config.panelPort);
        QObject::connect(&m_panel, &QTcpSocket::readyRead, [this] { m_panel.readAll(); });
    }

    bool waitConnected(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            bool all = m_panel.state() == QAbstractSocket::ConnectedState;
            for (int slot : InverterSlot::all())
                all = all && m_inverters[slot]->state() == QAbstractSocket::ConnectedState;
            if (all)
                return true;
            waitMs(20);
        }
        return false;
    }

    // The monitor's cycle: inverters 1 to 5, status, a second, power
    // parameters, then daily and total energy, half a second after each.
    void cycle(const Durations &d)
    {
        for (int slot = 1; slot <= 5; ++slot) {
            ask(slot, Command::Status);
            waitMs(d.totalPowerPause);
            ask(slot, Command::PowerParameters);
            waitMs(d.pressPause);
            ask(slot, Command::DailyEnergy);
            waitMs(d.pressPause);
            ask(slot, Command::TotalEnergy);
            waitMs(d.pressPause);
        }
    }

private:
    void ask(int slot, Command command)
    {
        RequestFrameBytes frame = blankRequestFrame();
        writeCommand(frame, quint8(command), checkByte(command));
        m_last[slot] = command;
        m_inverters[slot]->write(reinterpret_cast<const char *>(frame.data()), frame.size());
    }

    // Decodes and formats what came, as a script printing the values would.
    void onAnswer(int slot)
    {
        const QByteArray answer = m_inverters[slot]->readAll();
        const auto *bytes = reinterpret_cast<const quint8 *>(answer.constData());
        switch (classifyReply(int(answer.size()))) {
        case ReplyKind::Status:
            if (const auto text = statusText(decodeStatusCode(bytes)))
                m_shown[slot][0] = *text;
            break;
        case ReplyKind::PowerParameters: {
            const PowerParameters p = decodePowerParameters(bytes);
            for (int b = 0; b < PowerParameters::BlockCount; ++b) {
                m_values[slot][b][0] = formatGeneral(p.blocks[b].voltage()) + QStringLiteral(" V");
                m_values[slot][b][1] = formatGeneral(p.blocks[b].current()) + QStringLiteral(" A");
                m_values[slot][b][2] = formatGeneral(p.blocks[b].power()) + QStringLiteral(" W");
            }
            m_totals.SlotPower[slot] = p.inverterPowerKw();
            m_totals.refreshPower();
            m_shown[slot][1] = formatGeneral(m_totals.SlotPower[slot]) + QStringLiteral(" KW");
            break;
        }
        case ReplyKind::Energy: {
            const qint32 wh = decodeEnergy(bytes);
            if (m_last[slot] == Command::DailyEnergy) {
                m_shown[slot][2] = formatEnergyWh(wh);
                break;
            }
            m_totals.SlotEnergy[slot] = energyMWh(wh);
            m_totals.refreshEnergy();
            m_shown[slot][3] = formatSixDigits(m_totals.SlotEnergy[slot]);
            sendPanel();
            break;
        }
        case ReplyKind::None:
            break;
        }
    }

    void sendPanel()
    {
        const std::pair<char, long double> messages[] = {
            {PanelPowerLetter, m_totals.PlantPower},
            {PanelEnergyLetter, m_totals.PlantEnergy},
            {PanelCO2Letter, m_totals.PlantCO2},
        };
        for (const auto &[letter, value] : messages) {
            m_panel.write(composePanelMessage(letter, formatSixDigits(value)));
            waitMs(Durations::product().panelPause);
        }
    }

    std::array<std::unique_ptr<QTcpSocket>, InverterSlot::Last + 1> m_inverters;
    QTcpSocket m_panel;
    std::array<Command, InverterSlot::Last + 1> m_last{};
    std::array<std::array<QString, 4>, InverterSlot::Last + 1> m_shown;
    std::array<std::array<std::array<QString, 3>, PowerParameters::BlockCount>, InverterSlot::Last + 1> m_values;
    PlantTotals m_totals;
};

} // namespace

int runPlainPoller(const ChildOptions &o)
{
    const Durations &d = Durations::product();
    PlainPoller poller(PlantConfig::read(IniFile::fromFile(o.ini)));
    if (!poller.waitConnected(5000)) {
        emitLine(QStringLiteral("error=not_connected"));
        return 1;
    }
    ProcessSample from;
    QElapsedTimer wall, cycleClock;
    qint64 cycleMsSum = 0;
    for (int period = 0; period < o.warmup + o.cycles; ++period) {
        if (period == o.warmup) {
            from = sampleProcess();
            wall.start();
        }
        waitMs(d.pollTimerInterval);
        cycleClock.start();
        poller.cycle(d);
        if (period >= o.warmup)
            cycleMsSum += cycleClock.elapsed();
    }
    const ProcessSample to = sampleProcess();
    emitLine(QStringLiteral("periods=%1 cpu_ms=%2 user_ms=%3 sys_ms=%4 wall_ms=%5 cycle_ms=%6 wakeups=%7 "
                            "rss_start_kib=%8 rss_end_kib=%9")
                 .arg(o.cycles)
                 .arg(to.cpuMs - from.cpuMs, 0, 'f', 1)
                 .arg(to.userMs - from.userMs, 0, 'f', 1)
                 .arg(to.sysMs - from.sysMs, 0, 'f', 1)
                 .arg(wall.elapsed())
                 .arg(double(cycleMsSum) / o.cycles, 0, 'f', 0)
                 .arg(to.wakeups - from.wakeups)
                 .arg(from.rssKiB)
                 .arg(to.rssKiB));
    emitLine(QStringLiteral("threads=%1 platform=none preempted=%2")
                 .arg(threadRates(from, to, wall.elapsed() / 1000.0))
                 .arg(to.preempted - from.preempted));
    return 0;
}
