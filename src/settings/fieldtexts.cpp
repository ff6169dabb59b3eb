#include "settings/fieldtexts.h"

#include <QHash>

namespace settings {

FieldText fieldText(const QString &section, const QString &key)
{
    using T = FieldText;
    static const QHash<QString, FieldText> texts{
        {"Panel/PanelIP", T{"Host or IPv4 address", "192.168.1.40", {}}},
        {"Panel/PanelPort", T{"Port", "9100", {}}},
        {"Monitor/AutoRead", T{"Tick Auto-Read at start", {}, {}}},
        {"Polling/AskSlot6", T{"Auto-Read asks inverter 6 too", {}, {}}},
        {"History/Enabled", T{"Record every answer in the history file", {}, {}}},
        {"History/Path", T{"History file", "default: ~/.local/share/brelvon/history.sqlite", {}}},
        {"History/KeepRawDays", T{"Days raw answers are kept", "35", "Daily yields and 5-minute averages are kept for ever."}},
        {"MQTT/Host", T{"Broker host", "empty: nothing is published", {}}},
        {"MQTT/Port", T{"Port", "1883, or 8883 with TLS", {}}},
        {"MQTT/TLS", T{"Use TLS", {}, {}}},
        {"MQTT/CAFile", T{"CA certificates file", "/etc/ssl/certs/ca-certificates.crt", {}}},
        {"MQTT/ClientId", T{"Client id", "brelvon-<host name>", {}}},
        {"MQTT/TopicPrefix", T{"Topic prefix", "brelvon/<client id>", {}}},
        {"MQTT/Username", T{"User name", "empty: none is sent", {}}},
        {"MQTT/PasswordFile", T{"Password file", "/etc/brelvon/mqtt.password",
                                "The password is read from this file (readable by its owner only, chmod 600); "
                                "it is never written into param.ini."}},
        {"MQTT/Discovery", T{"Home Assistant discovery", {}, {}}},
        {"MQTT/DiscoveryPrefix", T{"Discovery prefix", "homeassistant", {}}},
        {"Alarms/OfflineMinutes", T{"Unreachable after (minutes)", "15", {}}},
        {"Alarms/UnderperformPercent", T{"Underperforming below (% of the usual share)", "70", {}}},
        {"Alarms/UnderperformMinutes", T{"Underperforming over (minutes)", "30", {}}},
        {"Alarms/StateMinutes", T{"Off or idling while others feed in (minutes)", "30", {}}},
        {"Alarms/SilentCycles", T{"Silent after (Auto-Read periods)", "3", {}}},
        {"Alarms/ShareDays", T{"Usual shares learned over (days)", "14", {}}},
        {"Alarms/FeedInWatts", T{"Feeds in above (W)", "50", {}}},
        {"Web/Enabled", T{"Serve the web view", {}, {}}},
        {"Web/Listen", T{"Listen on address", "127.0.0.1", {}}},
        {"Web/Port", T{"Port", "8480", {}}},
        {"Web/TokenFile", T{"Token file", "needed unless it listens on 127.0.0.1 or ::1",
                            "Its first line is the token a browser must give; readable by its owner only."}},
    };
    const auto it = texts.constFind(section + QLatin1Char('/') + key);
    if (it != texts.cend())
        return *it;
    if (key.endsWith(QLatin1String("Name")))
        return T{"Name", "Inverter", {}};
    if (key.endsWith(QLatin1String("IP")))
        return T{"Host or IPv4 address", "192.168.1.21", {}};
    if (key.endsWith(QLatin1String("Port")))
        return T{"Port", "8001", {}};
    return T{key, {}, {}};
}

} // namespace settings
