#pragma once

#include <array>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "inverterslot.h"
#include "widgets.h"

// The components of one inverter group.
struct SlotWidgets {
    ClickGroup *GB = nullptr; QLabel *LabelHost = nullptr; QLabel *LblStatus = nullptr; Lamp *Shape = nullptr;
    RequestButton *SBP = nullptr, *SBD = nullptr, *SBT = nullptr;
    Readout *TPower = nullptr, *DailyEnergy = nullptr, *ETotal = nullptr;
    // value readouts: [block][quantity]; blocks in the order AC phase 1, AC phase 2, AC phase 3,
    // DC input 1, DC input 2, DC input 3; quantities voltage, current, power
    std::array<std::array<Readout *, 3>, 6> values{};
};

// Every component of the main window.
struct FormWidgets {
    PerSlot<SlotWidgets> slot; // indexed by slot number; index 0 unused
    QGroupBox *GB7 = nullptr; QLabel *Image1 = nullptr;
    Readout *Power_Total = nullptr, *ETotal_Total = nullptr, *CO2_Total = nullptr;
    Lamp *Shape7 = nullptr; QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr;
    QPlainTextEdit *Memo1 = nullptr; QCheckBox *CB1 = nullptr;
    // Opens the Plant window; laid out switched off, as a request button,
    // until something connects it (plant::PlantLauncher).
    RequestButton *BtnHistory = nullptr;
};

// Builds every component of the main window as children of `form` and fills
// `w`. The window's layout table at the top of formlayout.cpp gives each
// component's objectName, place, size, initial text and look: one table for
// an inverter group (with the few pixels where groups 2 to 6 differ), one for
// the LED panel group. Every text is shown as plain text, never as markup.
// Sets the form's default font (Tahoma 11 px) and the keyboard focus order of
// the LED panel group; leaves the window's title, size and flags alone and
// connects no signals. LabelHost labels stay sized to their text when it
// changes (see ClickGroup::setFitsText).
void buildFormWidgets(QWidget *form, FormWidgets &w);
