#pragma once

#include "monitor/monitorcore.h"
#include "monitor/monitorview.h"
#include "testpeer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <memory>

// What a window would show, kept as the core tells it: every component by
// its name, as text (a lamp: "connected" or "not connected"; a slot's three
// request buttons: "enabled" or "disabled"; the Auto-Read box: "ticked" or
// "cleared"), and the event log's lines, each with the time it came (ms on
// the view's own clock, which starts with the view).
class RecordingView : public MonitorView {
public:
    struct Line {
        qint64 atMs;
        QString text;
    };

    RecordingView() { m_clock.start(); }

    // The text of a component by its objectName ("ETotal_3", "Shape7",
    // "LabelHost2", "F1volt_1", "SBP4" ...); empty when the core never told it.
    QString text(const QString &name) const { return m_texts.value(name); }
    // Every component the core told, by name.
    const QHash<QString, QString> &texts() const { return m_texts; }
    bool lampConnected(int link) const
    {
        return text(QStringLiteral("Shape%1").arg(link)) == QLatin1String("connected");
    }
    bool buttonsEnabled(int slot) const
    {
        return text(QStringLiteral("SBP%1").arg(slot)) == QLatin1String("enabled");
    }
    // The event log as a person sees it: cleared by clearLog() ("Clear Log").
    QStringList log() const;
    QList<qint64> logTimes(const QString &prefix) const;
    void clearLog() { m_logStart = m_lines.size(); }
    const QList<Line> &allLines() const { return m_lines; } // since the view was made
    qint64 elapsed() const { return m_clock.elapsed(); }

    void showCaption(int slot, const QString &text) override { set(QStringLiteral("GB%1").arg(slot), text); }
    void showPanelCaption(const QString &text) override { set(QStringLiteral("GB7"), text); }
    void showHostLabel(int slot, const QString &text) override { set(QStringLiteral("LabelHost%1").arg(slot), text); }
    void showLogLine(const QString &line) override { m_lines.append({m_clock.elapsed(), line}); }
    void showLamp(int link, bool connected) override;
    void showRequestButtons(int slot, bool enabled) override;
    void showAutoRead(bool ticked) override { set(QStringLiteral("CB1"), ticked ? "ticked" : "cleared"); }
    void showStatus(int slot, const QString &text) override { set(QStringLiteral("LblStatus%1").arg(slot), text); }
    void showDailyEnergy(int slot, const QString &text) override
    {
        set(QStringLiteral("DailyEnergy_%1").arg(slot), text);
    }
    void showTotalEnergy(int slot, const QString &text) override { set(QStringLiteral("ETotal_%1").arg(slot), text); }
    void showPowerValues(int slot, const PowerTexts &texts) override;
    void showPlantPower(const QString &text) override { set(QStringLiteral("Power_Total"), text); }
    void showPlantEnergy(const QString &energy, const QString &co2) override
    {
        set(QStringLiteral("ETotal_Total"), energy);
        set(QStringLiteral("CO2_Total"), co2);
    }

    // The names of the value readouts of a slot, [block][quantity] as in
    // PowerTexts ("F1volt_1", "F1cur_1", "F1Pow_1", ... for slot 1).
    static QString valueName(int slot, int block, int quantity);

private:
    void set(const QString &name, const QString &text) { m_texts.insert(name, text); }

    QHash<QString, QString> m_texts;
    QList<Line> m_lines;
    qsizetype m_logStart = 0;
    QElapsedTimer m_clock;
};

// The monitor's core alone, without a window, against real local peers: six
// inverter peers and a panel peer on 127.0.0.1, a param.ini naming them,
// shortened durations and a RecordingView.
struct CoreFixture {
    static Durations fastDurations();

    // extraIni is appended to the generated param.ini; hosts[slot] overrides
    // a slot's host (e.g. "Null").
    explicit CoreFixture(const QString &extraIni = {}, const Durations &durations = fastDurations(),
                         const std::array<QString, 7> &hosts = {});
    ~CoreFixture();

    // Starts the core (reads param.ini, as a window's first show does), makes
    // the connection timer's attempts at once and waits until every inverter
    // link whose host is 127.0.0.1, and the panel link, are connected.
    bool startAndConnect();
    // Waits until every inverter link whose host is 127.0.0.1, and the
    // panel link, are connected, their peers holding the connections.
    bool waitConnected();

    QStringList log() const { return view.log(); }
    QString text(const QString &objectName) const { return view.text(objectName); }
    QString iniPath() const { return dir.filePath(QStringLiteral("param.ini")); }

    QTemporaryDir dir;
    std::array<std::unique_ptr<TestPeer>, 7> peer; // 1..6
    std::unique_ptr<TestPeer> panel;
    RecordingView view;
    std::unique_ptr<MonitorCore> core;
    Durations durations;
};
