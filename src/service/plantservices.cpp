#include "service/plantservices.h"

#include "history/historyqueries.h"
#include "publish/publisher.h"
#include "service/alarmhistory.h"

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
}

PlantServices::~PlantServices() = default;

void PlantServices::stop()
{
    m_readings.flush();
    m_recorder.stop();
}
