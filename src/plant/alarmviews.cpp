#include "alarmviews.h"

#include "linkmodels.h"
#include "plantroles.h"
#include "viewparts.h"

#include "plantwindow.h"

#include "alarms/alarmmonitor.h"
#include "readings/alarmevent.h"
#include "alarms/localdays.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace plant {

namespace {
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

PlantContext::LinksExtension linkHealthColumns(const AlarmMonitor &monitor, int agesRefreshMs)
{
    const AlarmMonitor *m = &monitor;
    return [m, agesRefreshMs](LinksModel &model, QObject *lifetime) {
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
        auto *ages = new QTimer(lifetime);
        QObject::connect(ages, &QTimer::timeout, lifetime, [&model] { model.refreshAddedColumns(); });
        ages->start(agesRefreshMs);
    };
}

void AlarmsModel::setAlarms(const QList<history::StoredAlarm> &alarms)
{
    beginResetModel();
    m_rows = alarms;
    endResetModel();
}

int AlarmsModel::activeCount() const
{
    return int(std::count_if(m_rows.begin(), m_rows.end(), [](const history::StoredAlarm &a) { return a.active(); }));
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
    const history::StoredAlarm &a = m_rows[index.row()];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case State:
            return a.active() ? QStringLiteral("active") : QStringLiteral("cleared");
        case Raised:
            return dateTimeText(a.raisedMs);
        case Cleared:
            return a.clearedMs ? dateTimeText(*a.clearedMs) : QString();
        case Link:
            return a.name;
        case Kind: {
            const std::optional<AlarmKind> kind = alarmKindFromName(a.kind);
            return kind ? alarmKindWords(*kind) : a.kind;
        }
        case Text:
            return a.text;
        }
    } else if (role == ValueRole) {
        switch (index.column()) {
        case Raised:
            return a.raisedMs;
        case Cleared:
            return a.clearedMs ? QVariant(*a.clearedMs) : QVariant();
        case Link:
            return a.slot;
        default:
            return data(index, Qt::DisplayRole);
        }
    } else if (role == Qt::ToolTipRole && (index.column() == Text || index.column() == Cleared)) {
        return a.clearText.isEmpty() ? a.text : a.text + QLatin1Char('\n') + a.clearText;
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
    return {QStringLiteral("&Alarms"), [m](PlantWindow &window) -> QWidget * {
                auto *view = new QWidget;
                view->setObjectName(QStringLiteral("AlarmsView"));
                auto *model = new AlarmsModel(view);
                auto *summary = summaryLabel(view);
                auto *table = new NumbersTable(QStringLiteral("Alarms"), view);
                table->setObjectName(QStringLiteral("alarmsTable"));
                table->setModel(model);
                auto *content = new ContentOrReason(table, view);
                auto *layout = new QVBoxLayout(view);
                layout->setContentsMargins(6, 6, 6, 6);
                layout->addWidget(summary);
                layout->addWidget(content, 1);

                // Only the newest read counts; one runs at a time.
                auto generation = std::make_shared<int>(0);
                PlantWindow *w = &window;
                const auto read = [w, model, summary, table, content, generation] {
                    const int mine = ++*generation;
                    whenReady(table, w->loader().alarms(w->nowMs(), RecentAlarmDays),
                              [model, summary, table, content, generation, mine](const Loaded<QList<history::StoredAlarm>> &r) {
                                  if (mine != *generation)
                                      return;
                                  if (!r.data) {
                                      content->showReason(r.error);
                                      summary->setText(QStringLiteral("Alarms"));
                                      return;
                                  }
                                  model->setAlarms(*r.data);
                                  table->resizeColumnsToContents();
                                  content->showContent();
                                  summary->setText(QStringLiteral("%1 active, %2 cleared in the last %3 days")
                                                           .arg(model->activeCount())
                                                           .arg(model->rowCount() - model->activeCount())
                                                           .arg(RecentAlarmDays));
                              });
                };
                // Raisings and clearings come in bursts; one read after them.
                auto *again = new QTimer(view);
                again->setSingleShot(true);
                again->setInterval(w->context().durations.plantLinksReread);
                QObject::connect(again, &QTimer::timeout, view, read);
                QObject::connect(m, &AlarmMonitor::alarmEvent, again, qOverload<>(&QTimer::start));
                read();
                return view;
            }};
}

} // namespace plant
