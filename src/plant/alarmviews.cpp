#include "alarmviews.h"

#include "linkmodels.h"
#include "plantroles.h"
#include "viewparts.h"

#include "alarms/alarmmonitor.h"
#include "alarms/localdays.h"

#include <QBoxLayout>
#include <QLabel>

#include <algorithm>

namespace plant {

namespace {
QString clockText(const LocalDays &days, qint64 ms)
{
    return days.local(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString agoText(qint64 ms)
{
    const qint64 s = std::max<qint64>(0, ms / 1000);
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min").arg(s / 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60, 2, 10, QLatin1Char('0'));
}

// One column of link health: the cell's display text and number (for
// sorting and copying) from a link's snapshot.
struct HealthColumn {
    const char *header;
    QString (*text)(const LinkHealthSnapshot &h, qint64 nowMs, const LocalDays &days);
    QVariant (*value)(const LinkHealthSnapshot &h, qint64 nowMs);
};

const HealthColumn healthColumns[] = {
    {"Last answer",
     [](const LinkHealthSnapshot &h, qint64 now, const LocalDays &days) {
         if (h.lastAnswerMs < 0)
             return QStringLiteral("none yet");
         return QStringLiteral("%1 (%2 ago)")
                 .arg(days.local(h.lastAnswerMs).toString(QStringLiteral("HH:mm:ss")), agoText(now - h.lastAnswerMs));
     },
     [](const LinkHealthSnapshot &h, qint64 now) {
         return h.lastAnswerMs < 0 ? QVariant() : QVariant(double(now - h.lastAnswerMs) / 1000.0);
     }},
    {"Answers today / all",
     [](const LinkHealthSnapshot &h, qint64, const LocalDays &) {
         return QStringLiteral("%1 / %2").arg(h.answersToday).arg(h.answers);
     },
     [](const LinkHealthSnapshot &h, qint64) { return QVariant(h.answersToday); }},
    {"Failed today / all",
     [](const LinkHealthSnapshot &h, qint64, const LocalDays &) {
         return QStringLiteral("%1 / %2").arg(h.failuresToday).arg(h.failures);
     },
     [](const LinkHealthSnapshot &h, qint64) { return QVariant(h.failuresToday); }},
    {"Answer ms median / 95 %",
     [](const LinkHealthSnapshot &h, qint64, const LocalDays &) {
         if (!h.latencyMedianMs)
             return QString();
         return QStringLiteral("%1 / %2").arg(*h.latencyMedianMs).arg(h.latencyP95Ms.value_or(0));
     },
     [](const LinkHealthSnapshot &h, qint64) {
         return h.latencyMedianMs ? QVariant(double(*h.latencyMedianMs)) : QVariant();
     }},
    {"Connected today",
     [](const LinkHealthSnapshot &h, qint64, const LocalDays &) {
         return QStringLiteral("%1 %").arg(h.connectedToday * 100.0, 0, 'f', 0);
     },
     [](const LinkHealthSnapshot &h, qint64) { return QVariant(h.connectedToday * 100.0); }},
};
} // namespace

PlantContext::LinksExtension linkHealthColumns(const AlarmMonitor &monitor)
{
    const AlarmMonitor *m = &monitor;
    return [m](LinksModel &model, QObject *lifetime) {
        for (const HealthColumn &column : healthColumns) {
            const HealthColumn *c = &column;
            model.addColumn({QString::fromLatin1(c->header), [m, c](int link, int role) -> QVariant {
                                 if (!m->engine().facts().plant().watched(link))
                                     return {};
                                 const LinkHealthSnapshot h = m->linkHealth(link);
                                 switch (role) {
                                 case Qt::DisplayRole:
                                     return c->text(h, m->nowMs(), m->days());
                                 case ValueRole:
                                     return c->value(h, m->nowMs());
                                 case Qt::ToolTipRole:
                                     return m->linkHealthText(link);
                                 default:
                                     return {};
                                 }
                             }});
        }
        QObject::connect(m, &AlarmMonitor::updated, lifetime, [&model] { model.refreshAddedColumns(); });
    };
}

AlarmsModel::AlarmsModel(const LocalDays &days, QObject *parent) : QAbstractTableModel(parent), m_days(days) {}

void AlarmsModel::setAlarms(const QList<AlarmEvent> &active, const QList<AlarmEvent> &recent, qint64 nowMs)
{
    beginResetModel();
    m_rows.clear();
    for (const AlarmEvent &e : active)
        m_rows.append({e, -1});
    std::sort(m_rows.begin(), m_rows.end(), [](const Row &a, const Row &b) { return a.raised.timeMs > b.raised.timeMs; });
    m_active = int(m_rows.size());
    // A clearing names when its alarm was raised; the raising itself may
    // have gone out of what is kept, so the row is made from the clearing.
    const qint64 since = nowMs - qint64(RecentDays) * 86'400'000;
    for (auto it = recent.crbegin(); it != recent.crend(); ++it) {
        if (it->raised || it->timeMs < since)
            continue;
        AlarmEvent raised = *it;
        raised.raised = true;
        raised.timeMs = it->raisedMs;
        for (const AlarmEvent &e : recent) {
            if (e.raised && e.slot == it->slot && e.kind == it->kind && e.timeMs == it->raisedMs) {
                raised.text = e.text;
                break;
            }
        }
        m_rows.append({raised, it->timeMs});
    }
    endResetModel();
}

int AlarmsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int AlarmsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant AlarmsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &r = m_rows[index.row()];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case State:
            return r.clearedMs < 0 ? QStringLiteral("active") : QStringLiteral("cleared");
        case Raised:
            return clockText(m_days, r.raised.timeMs);
        case Cleared:
            return r.clearedMs < 0 ? QString() : clockText(m_days, r.clearedMs);
        case Link:
            return r.raised.name;
        case Kind:
            return alarmKindWords(r.raised.kind);
        case Text:
            return r.raised.text;
        }
    } else if (role == ValueRole) {
        switch (index.column()) {
        case Raised:
            return r.raised.timeMs;
        case Cleared:
            return r.clearedMs < 0 ? QVariant() : QVariant(r.clearedMs);
        case Link:
            return r.raised.slot;
        default:
            return data(index, Qt::DisplayRole);
        }
    } else if (role == Qt::ToolTipRole && index.column() == Text) {
        return r.raised.text;
    }
    return {};
}

QVariant AlarmsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const headers[Columns] = {"State", "Raised", "Cleared", "Link", "Kind", "Text"};
    return section >= 0 && section < Columns ? QString::fromLatin1(headers[section]) : QVariant();
}

PlantContext::View alarmsView(const AlarmMonitor &monitor)
{
    const AlarmMonitor *m = &monitor;
    return {QStringLiteral("&Alarms"), [m](PlantWindow &) -> QWidget * {
                auto *view = new QWidget;
                view->setObjectName(QStringLiteral("AlarmsView"));
                auto *model = new AlarmsModel(m->days(), view);
                auto *summary = summaryLabel(view);
                auto *table = new NumbersTable(QStringLiteral("Alarms"), view);
                table->setObjectName(QStringLiteral("alarmsTable"));
                table->setModel(model);
                auto *layout = new QVBoxLayout(view);
                layout->setContentsMargins(6, 6, 6, 6);
                layout->addWidget(summary);
                layout->addWidget(table, 1);
                const auto update = [m, model, summary, table] {
                    model->setAlarms(m->activeAlarms(), m->recentEvents(), m->nowMs());
                    table->resizeColumnsToContents();
                    summary->setText(QStringLiteral("%1 active, %2 cleared in the last %3 days; since the monitor "
                                                    "started (the history does not keep alarms)")
                                             .arg(model->activeCount())
                                             .arg(model->rowCount() - model->activeCount())
                                             .arg(AlarmsModel::RecentDays));
                };
                update();
                QObject::connect(m, &AlarmMonitor::alarmEvent, view, update);
                return view;
            }};
}

} // namespace plant
