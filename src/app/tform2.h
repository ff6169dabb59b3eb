#pragma once

#include "formlayout.h"
#include "monitor/monitorview.h"

#include <QWidget>

class MonitorCore;

// The main window: every component of the monitor's face, bound to the
// monitor's core. Clicks go to the core's handlers; what the core tells
// (MonitorView) sets the texts, lamps, enabled states and log lines. The
// window's first show starts the core (its FormShow); closing the window,
// from its title bar or with "Exit", shuts it down (FormClose).
class TForm2 : public QWidget, public MonitorView {
    Q_OBJECT
public:
    // Binds to core, which must outlive the window; the window becomes the
    // core's view until it is destroyed.
    explicit TForm2(MonitorCore &core, QWidget *parent = nullptr);
    ~TForm2() override;

    MonitorCore &core() const { return m_core; }
    // Components, for the program entry and the tests.
    const FormWidgets &widgets() const { return w; }

    // "Exit": closes the window, as its close button does.
    void Button1Click();
    // "Clear Log": empties the event log.
    void Button2Click();
    // Appends one line at the end of the event log and scrolls it into view.
    void appendLog(const QString &line);

    // What the core tells, onto the components.
    void showCaption(int slot, const QString &text) override;
    void showPanelCaption(const QString &text) override;
    void showHostLabel(int slot, const QString &text) override;
    void showLogLine(const QString &line) override { appendLog(line); }
    void showLamp(int link, bool connected) override;
    void showRequestButtons(int slot, bool enabled) override;
    void showAutoRead(bool ticked) override;
    void showStatus(int slot, const QString &text) override;
    void showDailyEnergy(int slot, const QString &text) override;
    void showTotalEnergy(int slot, const QString &text) override;
    void showPowerValues(int slot, const PowerTexts &texts) override;
    void showPlantPower(const QString &text) override;
    void showPlantEnergy(const QString &energy, const QString &co2) override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void wireEvents();

    FormWidgets w;
    MonitorCore &m_core;
    bool m_shown = false;
};
