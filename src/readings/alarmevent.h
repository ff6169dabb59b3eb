#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

class QDebug;

// The kinds of alarm, one of each at most per link at a time.
enum class AlarmKind : quint8 {
    Unreachable,     // the link has been down too long (inverters while others feed in; the panel always)
    Silent,          // the link is up and asked, but no answer comes
    UnexpectedState, // a status code outside 0..5, or Off/Idling while the others feed in
    Underperforming, // AC power well below what the neighbours suggest, for a while
    DayShort,        // the day's yield well below what the neighbours suggest
};
constexpr int AlarmKindCount = 5;

// Machine names for files and topics: "unreachable", "silent",
// "unexpected_state", "underperforming", "day_short".
const char *alarmKindName(AlarmKind kind);
// The kind of a machine name; nullopt for any other text.
std::optional<AlarmKind> alarmKindFromName(QStringView name);
// In words for people: "unreachable", "silent", "unexpected state",
// "underperforming", "day short".
QString alarmKindWords(AlarmKind kind);

// An alarm raised or cleared: what the alarm rules tell, and what the
// history keeps, the windows show and publishing sends.
struct AlarmEvent {
    AlarmKind kind = AlarmKind::Unreachable;
    int slot = 0;        // 1..6 inverter, 7 the LED panel (Reading::PanelSlot)
    QString name;        // the inverter's name from param.ini, "LED panel"
    bool raised = true;  // false: cleared
    qint64 timeMs = 0;   // when it was raised or cleared (UTC ms)
    qint64 raisedMs = 0; // when the alarm was raised (== timeMs for a raising)
    QString text;        // what happened, in words, starting with the name

    friend bool operator==(const AlarmEvent &, const AlarmEvent &) = default;
};

// Prints "AlarmEvent(raised silent slot 3 at 1765543200000 "...")".
QDebug operator<<(QDebug debug, const AlarmEvent &event);

Q_DECLARE_METATYPE(AlarmEvent)
