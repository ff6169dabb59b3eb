#pragma once

#include "durations.h"
#include "formlayout.h"
#include "inverterslot.h"
#include "monitorstate.h"
#include "pause.h"
#include "readings/readingsstream.h"

#include <QLocale>
#include <QWidget>

class QTimer;
class TSimpleTCPClient;

// The main window: owns the seven links, the two timers and every
// component, and holds the handlers of the monitor. The per-slot handler
// families take the slot number (1..6).
class TForm2 : public QWidget {
    Q_OBJECT
public:
    // iniPath: the param.ini to read when the window is first shown.
    // readings: where the window publishes what happens (answers, requests,
    // link events, panel messages); without one it keeps a stream of its own.
    explicit TForm2(const QString &iniPath, const Durations &durations = Durations::product(),
                    ReadingsStream *readings = nullptr, QWidget *parent = nullptr);
    ~TForm2() override;

    // Components, for the program entry and the tests.
    const FormWidgets &widgets() const { return w; }
    TSimpleTCPClient *TCP(int slot) const { return m_tcp.at(slot); }
    TSimpleTCPClient *TcpPanel() const { return m_tcpPanel; }
    QTimer *Timer1() const { return m_timer1; }
    QTimer *Timer2() const { return m_timer2; }
    MonitorState &state() { return m_state; }
    ReadingsStream *readings() const { return m_readings; }
    // Numbers are shown with this locale's decimal separator (default: the user's).
    void setNumberLocale(const QLocale &locale) { m_locale = locale; }
    // Tick "Auto-Read" at start, as the operator would (unattended operation).
    void setAutoReadAtStart(bool on) { m_autoReadAtStart = on; }
    // Runs the show handler once, as showing the window first does, but
    // leaves the window hidden: the monitor without a window (--headless).
    // close() still runs the close handler.
    void startWithoutShowing();

    // Start-up, configuration and connection supervision

    // The window's show handler, run once: reads param.ini into the group
    // captions, the links' hosts and ports and the host labels, then sets up
    // the request state; ticks "Auto-Read" when start options ask for it.
    void FormShow();
    // The window's close handler: stops the polling timer, then closes the
    // links TCP1..TCP6 and TcpPanel in that order.
    void FormClose();
    // Connection timer tick: asks every link that is not switched off
    // ("Null") to connect; a link already connected or connecting is left be.
    void Timer2Timer();
    // "Exit": closes the window, as its close button does.
    void Button1Click();
    // "Clear Log": empties the event log.
    void Button2Click();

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
    // Appends one line at the end of the event log and scrolls it into view.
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
    // The "Auto-Read" box switches the polling cycle: ticked starts Timer1 and
    // keeps the reply-size lines out of the log for the rest of the run;
    // cleared stops Timer1.
    void CB1Click();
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

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void requestStep(Command command, int slot);
    void refreshEnergy();
    void refreshPower();
    void wireEvents();
    PlantFigures plantFigures() const;
    void publish(Reading reading) { m_readings->publish(std::move(reading)); }

    FormWidgets w;
    Durations m_durations;
    QString m_iniPath;
    QLocale m_locale;
    MonitorState m_state;
    ReadingsStream *m_readings = nullptr;
    EventPause m_pause;
    PerSlot<TSimpleTCPClient *> m_tcp{};
    TSimpleTCPClient *m_tcpPanel = nullptr;
    QTimer *m_timer1 = nullptr;
    QTimer *m_timer2 = nullptr;
    bool m_shown = false;
    bool m_autoReadAtStart = false;
    int m_lastPolledSlot = InverterSlot::Last - 1; // set from param.ini when shown
};

// Sets a timer's Enabled as the window toolkit's timers do: true on a
// running timer changes nothing; false to true starts a full interval.
void setTimerEnabled(QTimer *timer, bool enabled);
