#pragma once

#include <QLoggingCategory>

// The monitor's diagnostics on stderr, one Qt logging category per area.
// Warnings and information are on by default; debug lines (routine events,
// every retry) only when asked for, e.g.
//   QT_LOGGING_RULES="brelvon.mqtt.debug=true"   or   "brelvon.*.debug=true"
// The window's event log is a separate thing and never goes through these.
Q_DECLARE_LOGGING_CATEGORY(lcLink)    // "brelvon.link": links up, down, failing
Q_DECLARE_LOGGING_CATEGORY(lcHistory) // "brelvon.history": the history store
Q_DECLARE_LOGGING_CATEGORY(lcMqtt)    // "brelvon.mqtt": the broker client
Q_DECLARE_LOGGING_CATEGORY(lcConfig)  // "brelvon.config": which param.ini is read
Q_DECLARE_LOGGING_CATEGORY(lcWeb)     // "brelvon.web": the web view

// Time-stamped lines a journal can follow, e.g.
//   2025-06-21T11:02:03.125 brelvon.mqtt: broker 192.168.1.50:1883: connected as brelvon-roof
//   2025-06-21T11:02:09.311 warning brelvon.mqtt: broker 192.168.1.50:1883: Connection refused
// QT_MESSAGE_PATTERN in the environment still wins.
void installLogFormat();
