#pragma once

#include "config/plantconfig.h"
#include "readings/reading.h"

#include <QObject>
#include <QString>

#include <array>

class ReadingsStream;

// The links' story on stderr, in the "brelvon.link" logging category, told
// from the readings stream: a link coming up, going down and failing, with
// the inverter's name and address from param.ini. A link that keeps failing
// is reported once when it starts to fail (a warning, whatever numbers its
// retries fail with) and once when it comes back ("connected after N
// failed attempts"); the repeats in
// between, answers, requests and panel messages are debug lines, so a
// journal stays readable over months and QT_LOGGING_RULES can ask for more:
//   QT_LOGGING_RULES="brelvon.link.debug=true"
class LinkLog : public QObject {
public:
    LinkLog(ReadingsStream &readings, const PlantConfig &plant, QObject *parent = nullptr);

    // "inverter 3 \"Roof East\" (192.168.1.13:502)" or "LED panel (10.0.0.9:3001)";
    // control characters of param.ini's texts are shown as '?', and long
    // texts are cut, so that one reading is always one line.
    QString linkName(int slot) const;

private:
    void take(const Reading &reading);

    struct LinkState {
        bool up = false;
        int failures = 0;     // failed attempts since the link was last up
    };
    PlantConfig m_plant;
    std::array<LinkState, Reading::PanelSlot + 1> m_links{}; // by slot; 0 unused
};
