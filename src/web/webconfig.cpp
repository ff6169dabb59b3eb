/*
 * Parses the [Web] section into a WebConfig, keeping defaults where a value is missing or bad and
 * adding one problem sentence for each bad Listen or Port. Two helpers serve the listen address: a
 * loopback test and the URL authority text.
 */
#include "web/webconfig.h"

namespace {
const QString kSection = QStringLiteral("Web");

QString quoted(const QString &text)
{
    // Clips long values for the message: "abc" gives "abc" in quotes, a 100-character value shows
    // its first 80 followed by ...
    return QLatin1Char('"') + text.left(80) + (text.size() > 80 ? QStringLiteral("...\"") : QStringLiteral("\""));
}
} // namespace

WebConfig WebConfig::read(const IniFile &ini)
{
    WebConfig c;
    c.enabled = ini.readInteger(kSection, QStringLiteral("Enabled"), 0) != 0;
    c.listen = ini.readString(kSection, QStringLiteral("Listen"), QString::fromLatin1(DefaultListen)).trimmed();
    // A blank or whitespace-only Listen means the default, not a problem.
    if (c.listen.isEmpty())
        c.listen = QString::fromLatin1(DefaultListen);
    QHostAddress address;
    if (c.listen.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        address = QHostAddress(QHostAddress::LocalHost);
    else if (c.listen.size() <= 64 && !c.listen.contains(u'%') && address.setAddress(c.listen))
        ; // an IPv4 or IPv6 address as written
    else
        address.clear();
    // A null address is what keeps the web view off; enabled stays as read.
    c.address = address;
    if (c.address.isNull())
        c.problems << QStringLiteral("[Web] Listen %1 is no IPv4 or IPv6 address; the web view stays off")
                              .arg(quoted(c.listen));

    const int port = ini.readInteger(kSection, QStringLiteral("Port"), DefaultPort);
    // 0, negatives and anything above 65535 fall back to 8480 with a problem.
    if (port >= 1 && port <= 65535) {
        c.port = quint16(port);
    } else {
        c.problems << QStringLiteral("[Web] Port %1 is out of range; using %2").arg(port).arg(DefaultPort);
        c.port = DefaultPort;
    }
    c.tokenFile = ini.readString(kSection, QStringLiteral("TokenFile"), QString()).trimmed();
    return c;
}

bool isLoopbackAddress(const QHostAddress &address)
{
    if (address.isLoopback())
        return true;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // also ::ffff:a.b.c.d
    return isV4 && (v4 >> 24) == 127;
}

QString hostAndPort(const QHostAddress &address, quint16 port)
{
    // IPv6 gets brackets so the port's colon is not read as part of the address.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
            ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
            : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}
