#pragma once

#include "config/inifile.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

// The [Web] section of param.ini: the read-only web view, its JSON API and
// the metrics for Prometheus. Off unless switched on.
//
//   [Web]
//   Enabled=1                         ; 0 (the default): no web view
//   Listen=127.0.0.1                  ; the address to listen on (an IPv4 or IPv6 address, or localhost)
//   Port=8480
//   TokenFile=/etc/brelvon/web.token  ; first line is the token; needed unless Listen is a loopback address
//
// Every value is untrusted: a Port out of range falls back to 8480, a
// Listen that is no address keeps the web view off; each such case adds one
// sentence to problems, which the caller reports once.
struct WebConfig {
    static constexpr quint16 DefaultPort = 8480;
    static constexpr const char *DefaultListen = "127.0.0.1";

    bool enabled = false;
    QString listen = QString::fromLatin1(DefaultListen); // as written
    QHostAddress address{QHostAddress::LocalHost};       // null when Listen is no address
    quint16 port = DefaultPort;
    QString tokenFile; // empty: none
    QStringList problems;

    static WebConfig read(const IniFile &ini);
};

// True for 127.0.0.0/8, ::1 and ::ffff:127.x.y.z: only this machine can reach it.
bool isLoopbackAddress(const QHostAddress &address);

// The address and port as a URL's authority: "127.0.0.1:8480", "[::1]:8480".
QString hostAndPort(const QHostAddress &address, quint16 port);
