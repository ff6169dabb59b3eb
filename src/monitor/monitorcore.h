#pragma once

#include "durations.h"
#include "inverterslot.h"
#include "monitor/monitorstate.h"
#include "monitor/pause.h"
#include "readings/readingsstream.h"

#include <QLocale>
#include <QObject>
#include <QString>

class MonitorView;
class QTimer;
class TSimpleTCPClient;

// The monitor itself, without a window: owns the seven links (TCP1..TCP6
// and TcpPanel), the connection timer Timer2 and the polling timer Timer1,
// the one pause of every waiting handler, the shared request state, the
// plant totals and the LED panel feed, and holds the handlers of the
// monitor. The per-slot handler families take the slot number (1..6).
//
// It shows what happens through a MonitorView (the main window is one; the
// service has none) and publishes every answer, request, link event and
// panel message to the readings stream, which the history, publishing and
// alarms subscribe to. Everything runs on the thread that owns it; a
// handler that waits handles every other event meanwhile (see EventPause),
// clicks and link events included.
class MonitorCore : public QObject {
    Q_OBJECT
public:
    // iniPath: the param.ini read by FormShow. readings: where the core
    // publishes what happens; without one it keeps a stream of its own.
    explicit MonitorCore(const QString &iniPath, const Durations &durations = Durations::product(),
                         ReadingsStream *readings = nullptr, QObject *parent = nullptr);
    ~MonitorCore() override;

    // Who shows what happens from now on (nullptr: nobody). Not owned; it
    // must outlive the core or be unset first.
    void setView(MonitorView *view);

    TSimpleTCPClient *TCP(int slot) const { return m_tcp.at(slot); }
    TSimpleTCPClient *TcpPanel() const { return m_tcpPanel; }
    QTimer *Timer1() const { return m_timer1; }
    QTimer *Timer2() const { return m_timer2; }
    MonitorState &state() { return m_state; }
    const MonitorState &state() const { return m_state; }
    ReadingsStream *readings() const { return m_readings; }
    const Durations &durations() const { return m_durations; }
    const QString &iniPath() const { return m_iniPath; }

    // Numbers are shown with this locale's decimal separator (default: the user's).
    void setNumberLocale(const QLocale &locale) { m_locale = locale; }
    // Tick "Auto-Read" at start, as the operator would (unattended operation).
    void setAutoReadAtStart(bool on) { m_autoReadAtStart = on; }
    // Whether "Auto-Read" is ticked.
    bool autoRead() const { return m_autoRead; }
    // The host label of a slot ("<host>:<port>" as FormShow wrote it): the
    // text the connect and disconnect lines quote, read when they are written.
    const QString &hostLabel(int slot) const { return m_hostLabel.at(slot); }
    void setHostLabel(int slot, const QString &text);
    // The plant figures as they are shown, and as SendDataToPanel sends them:
    // Power_Total, ETotal_Total, CO2_Total ("000000" until an answer came).
    const QString &powerTotalText() const { return m_powerTotal; }
    const QString &energyTotalText() const { return m_energyTotal; }
    const QString &co2TotalText() const { return m_co2Total; }
    // Sets the three figures as they are shown: what the next panel message
    // sends (the operator's own figures, and tests).
    void setPlantTexts(const QString &power, const QString &energy, const QString &co2);

    // Start-up, configuration and connection supervision

    // Start-up, run once (the window's first show, or the service's start):
    // reads param.ini into the group captions, the links' hosts and ports and
    // the host labels, then sets up the request state; ticks "Auto-Read"
    // when the start options or param.ini ask for it. Later calls do nothing.
    void FormShow();
    // Shutting down: stops the polling timer, then closes the links
    // TCP1..TCP6 and TcpPanel in that order, and ends every pause under way
    // (a cycle or panel update paused below runs through at once, sending
    // nothing). The connection timer keeps running, as it always has.
    void FormClose();
    // Connection timer tick: asks every link that is not switched off
    // ("Null") to connect; a link already connected or connecting is left be.
    void Timer2Timer();

    // Link status and event log

    // A slot's link came up: connect line, green lamp, request buttons on.
    void TCPConnected(int slot);
    // A slot's link was closed: disconnect line, red lamp, request buttons off.
    void TCPDisconnected(int slot);
    // A slot's link reported an error: red lamp, "Error:" line; buttons stay.
    void TCPError(int slot, int ErrorCode, const QString &ErrorMsg);
    // The panel link came up or was closed: its lamp only, no log line.
    void TcpPanelConnected();
    void TcpPanelDisconnected();
    // The panel link reported an error: red lamp, "Error:" line.
    void TcpPanelError(int ErrorCode, const QString &ErrorMsg);
    // Appends one line at the end of the event log.
    void appendLog(const QString &line);

    // Requests and polling

    // A click on an inverter's group surface: makes that slot the
    // ActiveInverter; nothing is sent.
    void GBClick(int slot);
    // The request buttons; each also makes its slot the ActiveInverter.
    // "Total Power": asks for the status, pauses, then asks for the power
    // parameters on the same link.
    void SBPClick(int slot);
    // "Daily Energy": asks the slot's inverter for its energy of the day.
    void SBDClick(int slot);
    // "Total Energy": asks the slot's inverter for its lifetime energy.
    void SBTClick(int slot);
    // The "Auto-Read" box, now ticked or cleared: ticked starts Timer1 and
    // keeps the reply-size lines out of the log for the rest of the run;
    // cleared stops Timer1.
    void CB1Click(bool ticked);
    // Polling timer tick: one Auto-Read cycle over inverters 1 to 5, and 6
    // too when param.ini says [Polling] AskSlot6=1.
    void Timer1Timer();

    // Answers, totals and the LED panel

    // DataSize bytes arrived on a slot's link: reads them into ReplyBuffer and
    // shows the answer that their count names.
    void TCPDataAvailable(int slot, int DataSize);
    // Shows the power-parameters answer in ReplyBuffer in the slot's readouts
    // and refreshes the plant power; sends nothing to the panel.
    void ProcessPower(int slot);
    // Sends the three plant totals to the LED panel, pausing after each.
    void SendDataToPanel();
    // "Snd": sends the totals to the panel now.
    void Button3Click();

    // The one pause of every waiting handler.
    void pause(int ms) { m_pause.wait(ms); }
    bool started() const { return m_started; }

private:
    void requestStep(Command command, int slot);
    void refreshEnergy();
    void refreshPower();
    void wireLinks();
    PlantFigures plantFigures() const;
    void publish(Reading reading) { m_readings->publish(std::move(reading)); }

    Durations m_durations;
    QString m_iniPath;
    QLocale m_locale;
    MonitorState m_state;
    ReadingsStream *m_readings = nullptr;
    MonitorView *m_view;
    EventPause m_pause;
    PerSlot<TSimpleTCPClient *> m_tcp{};
    TSimpleTCPClient *m_tcpPanel = nullptr;
    QTimer *m_timer1 = nullptr;
    QTimer *m_timer2 = nullptr;
    PerSlot<QString> m_hostLabel;
    QString m_powerTotal, m_energyTotal, m_co2Total;
    bool m_started = false;
    bool m_autoReadAtStart = false;
    bool m_autoRead = false;
    int m_lastPolledSlot = InverterSlot::Last - 1; // set from param.ini at start-up
};

// Sets a timer's Enabled as the window toolkit's timers do: true on a
// running timer changes nothing; false to true starts a full interval.
void setTimerEnabled(QTimer *timer, bool enabled);
