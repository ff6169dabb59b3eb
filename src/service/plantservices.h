#pragma once

#include "alarms/alarmmonitor.h"
#include "config/plantconfig.h"
#include "history/historyconfig.h"
#include "history/historyrecorder.h"
#include "readings/linklog.h"

#include <memory>

class AlarmHistory;
class IniFile;
class MqttPublisher;
class ReadingsStream;
class WebServer;

// What serves the plant beside the monitor's core, with a window or without:
// the history, the links' story on stderr, the alarms and publishing to a
// broker and the web view ([Web] Enabled=1), all fed by the core's readings
// stream and none of them by another.
// Widget-free: the service runs them on a core application. Made after the
// core and before the event loop runs; they start at once.
class PlantServices {
public:
    PlantServices(ReadingsStream &readings, const IniFile &ini, const HistoryConfig &history);
    ~PlantServices();

    // At the end, once the core has stopped: what the last handlers
    // published goes out, then the recorder writes its last batch. Publishing
    // says "offline" when it goes, with the object.
    void stop();

    const PlantConfig &plantConfig() const { return m_plantConfig; }
    const HistoryConfig &history() const { return m_history; }
    HistoryRecorder &recorder() { return m_recorder; }
    AlarmMonitor &alarms() { return m_alarms; }
    MqttPublisher *publisher() const { return m_publisher.get(); }
    // The web view; nullptr while it is off or could not start.
    WebServer *web() const { return m_web.get(); }

private:
    void startWeb(const IniFile &ini);

    ReadingsStream &m_readings;
    PlantConfig m_plantConfig;
    HistoryConfig m_history;
    HistoryRecorder m_recorder;
    LinkLog m_linkLog;
    AlarmMonitor m_alarms;
    std::unique_ptr<MqttPublisher> m_publisher;
    std::unique_ptr<AlarmHistory> m_alarmHistory;
    std::unique_ptr<WebServer> m_web;
};
