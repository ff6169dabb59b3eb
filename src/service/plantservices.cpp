#include "service/plantservices.h"

#include "history/historyqueries.h"
#include "publish/publisher.h"
#include "service/alarmhistory.h"
#include "logging.h"
#include "web/webserver.h"

namespace {
// Each inverter's total energy as the history last recorded it; nothing
// when the history is off, missing or unreadable (the recorder reports
// that itself once it starts).
PerSlot<std::optional<qint64>> recordedTotals(const HistoryConfig &history)
{
    PerSlot<std::optional<qint64>> out{};
    if (!history.enabled)
        return out;
    history::HistoryQueries queries(history.path);
    const auto totals = queries.lastTotalEnergies();
    if (!totals)
        return out;
    for (auto it = totals->cbegin(); it != totals->cend(); ++it)
        if (InverterSlot::isSlot(it.key()))
            out[size_t(it.key())] = it.value();
    return out;
}
} // namespace

PlantServices::PlantServices(ReadingsStream &readings, const IniFile &ini, const HistoryConfig &history)
    : m_readings(readings), m_plantConfig(PlantConfig::read(ini)), m_history(history), m_recorder(readings, history),
      m_linkLog(readings, m_plantConfig),
      m_alarms(readings, WatchedPlant::fromConfig(m_plantConfig), AlarmSettings::read(ini))
{
    m_recorder.setInverterNames(m_plantConfig.names);
    // Publishing, only when param.ini names a broker.
    m_publisher = MqttPublisher::fromIni(ini, m_plantConfig, &readings);
    // The plant energy on the broker goes on from the inverters' totals of
    // the last run, read before the recorder writes.
    if (m_publisher)
        m_publisher->setRecordedTotals(recordedTotals(history));
    m_recorder.start();
    m_alarms.start();
    // The alarms kept in the history (which also gives the usual shares) and published.
    m_alarmHistory = std::make_unique<AlarmHistory>(m_alarms, m_recorder);
    if (m_publisher)
        m_publisher->watchAlarms(m_alarms);
    startWeb(ini);
}

void PlantServices::startWeb(const IniFile &ini)
{
    const WebConfig config = WebConfig::read(ini);
    if (!config.enabled)
        return;
    for (const QString &problem : config.problems)
        qCWarning(lcWeb).noquote() << problem;
    WebServer::Sources sources;
    sources.readings = &m_readings;
    sources.plant = m_plantConfig;
    sources.alarms = &m_alarms;
    sources.recorder = &m_recorder;
    if (m_history.enabled)
        sources.historyPath = m_history.path;
    QString problem;
    m_web = WebServer::start(config, sources, problem);
    if (m_web)
        qCInfo(lcWeb).noquote() << QStringLiteral("web view at %1").arg(m_web->address());
    else
        qCWarning(lcWeb).noquote() << problem;
}

PlantServices::~PlantServices() = default;

void PlantServices::stop()
{
    m_web.reset(); // no more answers from a monitor that stops
    m_readings.flush();
    m_recorder.stop();
}
