#pragma once

#include "config/inifile.h"
#include "inverterslot.h"

#include <QString>

// The plant as param.ini describes it: the six inverters, the LED panel and
// the monitor's own start options. Read once at start-up, never written.
struct PlantConfig {
    // What a missing text key reads as; it is also what the window then shows.
    static constexpr const char *TextDefault = "Error reading inifile";
    // What a missing or unreadable integer key reads as.
    static constexpr int IntegerDefault = 99;

    // Indexed by slot number; index 0 is unused and stays empty/0.
    PerSlot<QString> names;   // "Hosts"/"Host<n>Name": group caption
    PerSlot<QString> hosts;   // "Hosts"/"Host<n>IP": link host; see isSwitchedOff
    PerSlot<quint16> ports{}; // "Hosts"/"Host<n>Port": link port
    QString panelHost;        // "Panel"/"PanelIP": LED panel host and caption
    quint16 panelPort = 0;    // "Panel"/"PanelPort"
    bool autoRead = false;    // "Monitor"/"AutoRead": start with Auto-Read ticked
    bool askSlot6 = false;    // "Polling"/"AskSlot6": the Auto-Read cycle asks inverter 6 too

    // Every value from ini. Texts are taken as IniFile::readString gives them
    // (an empty value stays empty), TextDefault when missing. Ports are
    // IniFile::readInteger with IntegerDefault, keeping the low 16 bits
    // (70000 gives 4464, -1 gives 65535). autoRead is true when "AutoRead"
    // reads as a non-zero integer; missing or not a number gives false;
    // askSlot6 likewise.
    static PlantConfig read(const IniFile &ini);

    // The last slot the Auto-Read cycle asks: 5, or 6 with askSlot6. The
    // cycle asks the slots 1 to lastPolledSlot() whatever their hosts.
    int lastPolledSlot() const { return askSlot6 ? InverterSlot::Last : InverterSlot::Last - 1; }
    bool isPolled(int slot) const { return slot >= InverterSlot::First && slot <= lastPolledSlot(); }

    // True when a link's host keeps the link switched off: exactly "Null",
    // letter case and blanks included ("null" or "Null " is a host like any
    // other). A switched-off link is never asked to connect.
    static bool isSwitchedOff(const QString &host);

    // Where the monitor reads param.ini: the directory of the running
    // executable, then "/param.ini"; the working directory plays no part.
    // Needs the application object to exist.
    static QString defaultPath();
};
