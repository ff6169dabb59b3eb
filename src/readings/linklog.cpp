#include "linklog.h"

#include "logging.h"
#include "readings/readingsstream.h"

namespace {
// One line per event whatever param.ini holds.
QString printable(const QString &text)
{
    constexpr int MaxLength = 80;
    QString out = text.left(MaxLength);
    for (QChar &c : out) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char('?');
    }
    if (text.size() > MaxLength)
        out += QStringLiteral("...");
    return out;
}

const char *answerName(ReadingKind kind)
{
    switch (kind) {
    case ReadingKind::Status:
        return "status";
    case ReadingKind::PowerParameters:
        return "power parameters";
    case ReadingKind::DailyEnergy:
        return "daily energy";
    case ReadingKind::TotalEnergy:
        return "total energy";
    default:
        return "reading";
    }
}
} // namespace

LinkLog::LinkLog(ReadingsStream &readings, const PlantConfig &plant, QObject *parent)
    : QObject(parent), m_plant(plant)
{
    connect(&readings, &ReadingsStream::reading, this, &LinkLog::take);
}

QString LinkLog::linkName(int slot) const
{
    if (slot == Reading::PanelSlot)
        return QStringLiteral("LED panel (%1:%2)").arg(printable(m_plant.panelHost)).arg(m_plant.panelPort);
    if (!InverterSlot::isSlot(slot))
        return QStringLiteral("link %1").arg(slot);
    return QStringLiteral("inverter %1 \"%2\" (%3:%4)")
            .arg(slot)
            .arg(printable(m_plant.names[slot]), printable(m_plant.hosts[slot]))
            .arg(m_plant.ports[slot]);
}

void LinkLog::take(const Reading &r)
{
    if (r.kind == ReadingKind::AutoRead) {
        qCInfo(lcLink).noquote() << (r.autoRead ? "Auto-Read on" : "Auto-Read off");
        return;
    }
    if (r.slot < 1 || r.slot > Reading::PanelSlot)
        return;
    LinkState &link = m_links[size_t(r.slot)];
    switch (r.kind) {
    case ReadingKind::Connected:
        link.up = true;
        if (link.failures > 0)
            qCInfo(lcLink).noquote() << linkName(r.slot) + QStringLiteral(": connected after %1 failed attempt%2")
                                                                   .arg(link.failures)
                                                                   .arg(link.failures == 1 ? "" : "s");
        else
            qCInfo(lcLink).noquote() << linkName(r.slot) + QStringLiteral(": connected");
        link.failures = 0;
        break;
    case ReadingKind::Disconnected:
        if (link.up)
            qCInfo(lcLink).noquote() << linkName(r.slot) + QStringLiteral(": disconnected");
        link.up = false;
        break;
    case ReadingKind::LinkError: {
        const auto line = [&] {
            return linkName(r.slot) + QStringLiteral(": error %1 %2").arg(r.errorCode).arg(r.errorText);
        };
        // The first failure of an outage is news; the retries after it are
        // not, whatever their numbers (an unresolvable host fails with two
        // in turn), and are not even written unless asked for.
        if (link.failures == 0)
            qCWarning(lcLink).noquote() << line();
        else
            qCDebug(lcLink).noquote() << line();
        link.up = false;
        ++link.failures;
        break;
    }
    case ReadingKind::RequestSent:
        if (!r.ok)
            qCDebug(lcLink).noquote() << linkName(r.slot) + QStringLiteral(": request not taken by the link");
        break;
    case ReadingKind::PanelSent:
        qCDebug(lcLink).noquote() << linkName(r.slot)
                        + (r.ok ? QStringLiteral(": message sent") : QStringLiteral(": message not taken by the link"));
        break;
    default:
        if (r.isAnswer())
            qCDebug(lcLink).noquote() << linkName(r.slot) + QStringLiteral(": %1 answer").arg(QLatin1String(answerName(r.kind)));
        break;
    }
}
