#pragma once

#include "config/inifile.h"

#include <QString>
#include <QStringList>

// The [MQTT] section of param.ini: where and how the monitor publishes.
// Without a Host there is no publishing at all.
//
//   [MQTT]
//   Host=192.168.1.50        ; host name or IPv4/IPv6 address of the broker; Null: off
//   Port=1883                ; default 1883, or 8883 with TLS=1
//   ClientId=brelvon-roof    ; default brelvon-<this machine's host name>
//   TopicPrefix=brelvon/roof ; default brelvon/<ClientId>
//   Username=...
//   PasswordFile=/etc/brelvon/mqtt.pass  ; first line is the password
//   TLS=0                    ; 1: TLS, the broker's certificate and host name verified
//   CAFile=/etc/ssl/certs/ca-certificates.crt
//   Discovery=1              ; Home Assistant discovery messages
//   DiscoveryPrefix=homeassistant
//
// Every value is untrusted. A value that cannot be used as it stands is
// mended where that is safe (characters a topic or client id may not hold
// become '_', over-long values are cut) and left out otherwise; each such
// case adds one sentence to problems, which the caller reports once.
struct MqttConfig {
    static constexpr int DefaultPort = 1883;
    static constexpr int DefaultTlsPort = 8883;
    static constexpr qsizetype MaxClientId = 64;  // characters
    static constexpr qsizetype MaxPrefix = 128;   // characters of a topic prefix
    static constexpr qsizetype MaxUsername = 256; // characters
    static constexpr const char *DefaultCaFile = "/etc/ssl/certs/ca-certificates.crt";

    QString host; // empty: publishing off
    quint16 port = DefaultPort;
    QString clientId;
    QString topicPrefix;
    QString username;     // empty: none sent
    QString passwordFile; // empty: no password; read at every connection attempt
    bool tls = false;
    QString caFile;
    bool discovery = true;
    QString discoveryPrefix;
    QStringList problems;

    bool enabled() const { return !host.isEmpty(); }

    // The section as read from ini. machineHostName gives the default
    // ClientId (QSysInfo::machineHostName() in the monitor).
    static MqttConfig read(const IniFile &ini, const QString &machineHostName);

    // The client id as a Home Assistant node id: letters, digits, '_' and '-'.
    QString nodeId() const;
};

// A topic prefix made safe: no '+', '#', control characters or U+FFFD, no
// leading '$', no empty levels ("a//b" becomes "a/b"), no leading or
// trailing '/', at most MqttConfig::MaxPrefix characters. Returns the empty
// string when nothing usable is left.
QString sanitizeTopicPrefix(const QString &text);
