#pragma once

#include "inverterslot.h"

#include <QString>

#include <array>

// The texts of one power-parameters answer as the readouts show them:
// [block][quantity], blocks in the order of PowerParameters::Block (AC
// phase 1..3, DC input 1..3), quantities voltage, current, power, each with its unit
// ("229.8 V", "1.5 A", "345 W"); and the inverter power ("1.035 KW").
struct PowerTexts {
    std::array<std::array<QString, 3>, 6> values;
    QString inverterPower;
};

// What the monitor's core tells whoever shows it, in the order it happens:
// the main window sets its components from these calls; the service without
// a window shows nothing. Each call names the component it is for. Every
// call has an empty default, so a view takes only what it shows.
//
// A view only shows: it never calls back into the core while it is told
// something (the core may be inside a pause).
class MonitorView {
public:
    virtual ~MonitorView() = default;

    // param.ini was read: GB<n>'s caption, GB7's caption ("LED Panel:" and
    // the panel host) and LabelHost<n> ("<host>:<port>").
    virtual void showCaption(int slot, const QString &text) { Q_UNUSED(slot) Q_UNUSED(text) }
    virtual void showPanelCaption(const QString &text) { Q_UNUSED(text) }
    virtual void showHostLabel(int slot, const QString &text) { Q_UNUSED(slot) Q_UNUSED(text) }

    // A line appended at the end of the event log (Memo1).
    virtual void showLogLine(const QString &line) { Q_UNUSED(line) }
    // A link's lamp: Shape1..Shape6 (link 1..6) or Shape7 (link 7, the LED
    // panel), green while connected, red otherwise.
    virtual void showLamp(int link, bool connected) { Q_UNUSED(link) Q_UNUSED(connected) }
    // A slot's three request buttons SBP<n>, SBD<n>, SBT<n>, in that order.
    virtual void showRequestButtons(int slot, bool enabled) { Q_UNUSED(slot) Q_UNUSED(enabled) }
    // "Auto-Read" (CB1) as the core ticked it at start.
    virtual void showAutoRead(bool ticked) { Q_UNUSED(ticked) }

    // An inverter's readouts: LblStatus<n>, DailyEnergy_<n>, ETotal_<n>, the
    // eighteen value readouts and TPower_<n>.
    virtual void showStatus(int slot, const QString &text) { Q_UNUSED(slot) Q_UNUSED(text) }
    virtual void showDailyEnergy(int slot, const QString &text) { Q_UNUSED(slot) Q_UNUSED(text) }
    virtual void showTotalEnergy(int slot, const QString &text) { Q_UNUSED(slot) Q_UNUSED(text) }
    virtual void showPowerValues(int slot, const PowerTexts &texts) { Q_UNUSED(slot) Q_UNUSED(texts) }

    // The plant totals: Power_Total; ETotal_Total and CO2_Total together.
    virtual void showPlantPower(const QString &text) { Q_UNUSED(text) }
    virtual void showPlantEnergy(const QString &energy, const QString &co2) { Q_UNUSED(energy) Q_UNUSED(co2) }
};
