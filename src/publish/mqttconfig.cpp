#include "mqttconfig.h"

#include "net/hostlookup.h"

#include <arpa/inet.h>

namespace {

const QString kSection = QStringLiteral("MQTT");

QString readText(const IniFile &ini, const char *key, const QString &fallback = {})
{
    return ini.readString(kSection, QLatin1String(key), fallback).trimmed();
}

bool isIpv6Literal(const QString &text)
{
    in6_addr address{};
    return text.size() <= 45 && ::inet_pton(AF_INET6, text.toLatin1().constData(), &address) == 1;
}

// Characters a client id keeps; everything else becomes '_'. Brokers are
// only bound to accept letters and digits, but all known ones take these.
QString sanitizeClientId(const QString &text)
{
    QString out;
    for (const QChar c : text.left(MqttConfig::MaxClientId)) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                || c == u'-' || c == u'_' || c == u'.';
        out += ok ? c : QChar(u'_');
    }
    return out;
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text.left(80) + (text.size() > 80 ? QStringLiteral("...\"") : QStringLiteral("\""));
}

} // namespace

QString sanitizeTopicPrefix(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == u'+' || c == u'#' || c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::ReplacementCharacter)
            out += u'_';
        else
            out += c;
    }
    while (out.startsWith(u'$') || out.startsWith(u'/'))
        out.remove(0, 1);
    while (out.contains(QStringLiteral("//")))
        out.replace(QStringLiteral("//"), QStringLiteral("/"));
    out.truncate(MqttConfig::MaxPrefix);
    if (!out.isEmpty() && out.back().isHighSurrogate())
        out.chop(1);
    while (out.endsWith(u'/'))
        out.chop(1);
    return out;
}

MqttConfig MqttConfig::read(const IniFile &ini, const QString &machineHostName)
{
    MqttConfig c;
    const QString host = readText(ini, "Host");
    if (host.isEmpty() || host == QLatin1String("Null"))
        return c; // no publishing ("Null" switches it off, as it does a link): nothing else matters

    if (isValidHostName(host) || isIpv6Literal(host))
        c.host = host;
    else
        c.problems << QStringLiteral("[MQTT] Host %1 is no host name or address; publishing stays off")
                              .arg(quoted(host));

    c.tls = ini.readInteger(kSection, QStringLiteral("TLS"), 0) != 0;
    const int fallbackPort = c.tls ? DefaultTlsPort : DefaultPort;
    const int port = ini.readInteger(kSection, QStringLiteral("Port"), fallbackPort);
    if (port >= 1 && port <= 65535) {
        c.port = quint16(port);
    } else {
        c.port = quint16(fallbackPort);
        c.problems << QStringLiteral("[MQTT] Port %1 is out of range; using %2").arg(port).arg(fallbackPort);
    }

    const QString machine = sanitizeClientId(machineHostName.section(u'.', 0, 0));
    const QString defaultId = machine.isEmpty() ? QStringLiteral("brelvon") : QStringLiteral("brelvon-") + machine;
    const QString clientId = readText(ini, "ClientId", defaultId);
    c.clientId = sanitizeClientId(clientId);
    if (c.clientId.isEmpty())
        c.clientId = defaultId.left(MaxClientId);
    if (c.clientId != clientId)
        c.problems << QStringLiteral("[MQTT] ClientId %1 is used as \"%2\"").arg(quoted(clientId), c.clientId);

    const QString defaultPrefix = sanitizeTopicPrefix(QStringLiteral("brelvon/") + c.clientId);
    const auto prefix = [&](const char *key, const QString &fallback) {
        const QString given = readText(ini, key, fallback);
        QString safe = sanitizeTopicPrefix(given);
        if (safe.isEmpty())
            safe = fallback;
        if (safe != given)
            c.problems << QStringLiteral("[MQTT] %1 %2 is used as \"%3\"")
                                  .arg(QLatin1String(key), quoted(given), safe);
        return safe;
    };
    c.topicPrefix = prefix("TopicPrefix", defaultPrefix);
    c.discoveryPrefix = prefix("DiscoveryPrefix", QStringLiteral("homeassistant"));

    const QString username = readText(ini, "Username");
    bool control = false;
    for (const QChar ch : username)
        control = control || ch.unicode() < 0x20 || ch.unicode() == 0x7f;
    if (control || username.size() > MaxUsername)
        c.problems << QStringLiteral("[MQTT] Username holds control characters or is too long; none is sent");
    else
        c.username = username;

    c.passwordFile = readText(ini, "PasswordFile");
    if (!c.passwordFile.isEmpty() && c.username.isEmpty())
        c.problems << QStringLiteral("[MQTT] PasswordFile is used only with a Username; none is sent");
    c.caFile = readText(ini, "CAFile", QString::fromLatin1(DefaultCaFile));
    c.discovery = ini.readInteger(kSection, QStringLiteral("Discovery"), 1) != 0;
    return c;
}

QString MqttConfig::nodeId() const
{
    QString out = clientId;
    out.replace(u'.', u'_');
    return out;
}
