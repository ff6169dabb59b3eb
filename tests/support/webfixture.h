#pragma once
// The web view on the monitor's core against real loopback inverters: the
// core of CoreFixture, the alarm monitor on its readings, and the web
// server on a free port of 127.0.0.1 (port 0), as PlantServices puts them
// together.

#include "alarms/alarmmonitor.h"
#include "alarms/alarmsettings.h"
#include "alarms/plantfacts.h"
#include "config/inifile.h"
#include "corefixture.h"
#include "replybytes.h"
#include "requestbytes.h"
#include "web/webserver.h"

#include <memory>

namespace webtest {

// Inverter n answers with figures of its own: state 4, n kWh today, n MWh in
// all, DC input 1 at 300 V, n A and n kW, AC phase 1 at 230 V, 0.5 A, 400 W.
inline QHash<QByteArray, QByteArray> answersOf(int slot)
{
    const auto n = quint16(slot);
    return {{kStatus, statusReply(4)},
            {kPower, powerReply({{{3000, quint16(100 * n), quint16(1000 * n)}, {}, {}, {2300, 50, 400}, {}, {}}})},
            {kDaily, energyReply(1000 * slot)},
            {kTotal, energyReply(1'000'000 * slot)}};
}

struct WebFixture {
    explicit WebFixture(const QString &extraIni = {}, const std::array<QString, 7> &hosts = {})
        : core(extraIni, CoreFixture::fastDurations(), hosts)
    {
        for (int slot = 1; slot <= 6; ++slot)
            core.peer[slot]->setReplies(answersOf(slot));
        const IniFile ini = IniFile::fromFile(core.iniPath());
        plant = PlantConfig::read(ini);
        alarms = std::make_unique<AlarmMonitor>(*core.core->readings(), WatchedPlant::fromConfig(plant),
                                                AlarmSettings::read(ini));
        alarms->start();
    }
    ~WebFixture()
    {
        server.reset();
        alarms.reset();
    }

    // Starts the web view on 127.0.0.1 and a free port; false with problem set
    // when it does not start.
    bool startServer(WebConfig config = {}, const QString &historyPath = {},
                     const WebServer::Limits &limits = WebServer::Limits())
    {
        config.enabled = true;
        config.port = 0;
        WebServer::Sources sources;
        sources.readings = core.core->readings();
        sources.plant = plant;
        sources.alarms = alarms.get();
        sources.historyPath = historyPath;
        server = WebServer::start(config, sources, problem, limits);
        return server != nullptr;
    }
    quint16 port() const { return server->port(); }

    CoreFixture core;
    PlantConfig plant;
    std::unique_ptr<AlarmMonitor> alarms;
    std::unique_ptr<WebServer> server;
    QString problem;
};

} // namespace webtest
