#include "linksview.h"

#include "history/historylogic.h"
#include "linktimeline.h"
#include "viewparts.h"

#include <QBoxLayout>
#include <QDateEdit>
#include <QPushButton>
#include <QSplitter>

#include <algorithm>

namespace plant {

using namespace history;

LinksView::LinksView(PlantLoader &loader, std::function<qint64()> nowMs, int rereadDelay, QWidget *parent)
    : QWidget(parent), m_loader(loader), m_nowMs(std::move(nowMs))
{
    setObjectName(QStringLiteral("LinksView"));
    m_links = new LinksModel(this);
    m_outages = new OutagesModel(this);
    m_again.setSingleShot(true);
    m_again.setInterval(rereadDelay);
    connect(&m_again, &QTimer::timeout, this, [this] {
        if (!m_loading && m_day == localDay(m_nowMs()))
            setDay(m_day);
    });

    auto *previous = stepButton(Qt::LeftArrow, QStringLiteral("Previous day"), this);
    m_date = new QDateEdit(this);
    m_date->setObjectName(QStringLiteral("linksDate"));
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(QStringLiteral("ddd d MMM yyyy"));
    m_date->setAccessibleName(QStringLiteral("Day"));
    auto *next = stepButton(Qt::RightArrow, QStringLiteral("Next day"), this);
    auto *today = plainButton(QStringLiteral("Today"), this);
    auto *csv = plainButton(QStringLiteral("Export CSV…"), this);
    csv->setToolTip(QStringLiteral("Every interval of every link on the day"));
    auto *png = plainButton(QStringLiteral("Save PNG…"), this);
    auto *bar = new QHBoxLayout;
    bar->addWidget(previous);
    bar->addWidget(m_date);
    bar->addWidget(next);
    bar->addWidget(today);
    bar->addStretch(1);
    bar->addWidget(csv);
    bar->addWidget(png);
    m_summary = summaryLabel(this);

    m_timeline = new LinkTimeline(this);
    m_linksTable = new NumbersTable(QStringLiteral("Links of the day"), this);
    m_linksTable->setObjectName(QStringLiteral("linksTable"));
    m_linksTable->setModel(m_links);
    m_outagesTable = new NumbersTable(QStringLiteral("Outages of the day"), this);
    m_outagesTable->setObjectName(QStringLiteral("outagesTable"));
    m_outagesTable->setModel(m_outages);
    for (QAbstractItemModel *m : {static_cast<QAbstractItemModel *>(m_links), static_cast<QAbstractItemModel *>(m_outages)}) {
        auto *table = m == m_links ? m_linksTable : m_outagesTable;
        connect(m, &QAbstractItemModel::modelReset, table, &QTableView::resizeColumnsToContents);
        connect(m, &QAbstractItemModel::columnsInserted, table, &QTableView::resizeColumnsToContents);
    }

    auto *body = new QSplitter(Qt::Vertical);
    body->addWidget(m_timeline);
    body->addWidget(m_linksTable);
    body->addWidget(m_outagesTable);
    body->setSizes({230, 190, 150});
    m_content = new ContentOrReason(body, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(bar);
    layout->addWidget(m_summary);
    layout->addWidget(m_content, 1);

    connect(previous, &QToolButton::clicked, this, [this] { setDay(m_day.addDays(-1)); });
    connect(next, &QToolButton::clicked, this, [this] { setDay(m_day.addDays(1)); });
    connect(today, &QPushButton::clicked, this, [this] { setDay(localDay(m_nowMs())); });
    connect(m_date, &QDateEdit::dateChanged, this, [this](const QDate &d) {
        if (d != m_day)
            setDay(d);
    });
    connect(csv, &QPushButton::clicked, this, [this] {
        askSaveFile(this, QStringLiteral("Export the link intervals"),
                    QStringLiteral("brelvon-%1-links.csv").arg(m_day.toString(Qt::ISODate)),
                    QStringLiteral("CSV files (*.csv)"), [this](const QString &f) { exportCsv(f); });
    });
    connect(png, &QPushButton::clicked, this, [this] {
        askSaveFile(this, QStringLiteral("Save the timeline"),
                    QStringLiteral("brelvon-%1-links.png").arg(m_day.toString(Qt::ISODate)),
                    QStringLiteral("PNG images (*.png)"), [this](const QString &f) { savePng(f); });
    });
}

LinksView::~LinksView() = default;

void LinksView::setDay(const QDate &day)
{
    if (!day.isValid())
        return;
    const qint64 now = m_nowMs();
    m_day = day;
    m_loading = true;
    {
        const QSignalBlocker block(m_date);
        m_date->setMaximumDate(localDay(now));
        m_date->setDate(day);
    }
    const int generation = ++m_generation;
    whenReady(this, m_loader.links(day, now), [this, generation](const Loaded<LinksData> &result) {
        if (generation == m_generation)
            apply(result);
    });
}

void LinksView::refresh()
{
    const QDate today = localDay(m_nowMs());
    if (!m_day.isValid() || (m_day == today && !m_loading))
        setDay(m_day.isValid() ? m_day : today);
}

void LinksView::takeReading(const Reading &reading)
{
    if (reading.isLinkEvent() && m_day == localDay(reading.timeMs) && !m_again.isActive())
        m_again.start();
}

void LinksView::apply(const Loaded<LinksData> &result)
{
    m_loading = false;
    if (!result.data) {
        m_content->showReason(result.error);
        m_summary->setText(QLocale::c().toString(m_day, QStringLiteral("ddd d MMM yyyy")));
        emit loaded();
        return;
    }
    const LinksData &data = *result.data;
    m_timeline->setLinks(data, localDayStartMs(m_day), localDayEndMs(m_day));
    m_links->setLinks(data);
    m_outages->setLinks(data);
    int outages = 0;
    qint64 longest = 0;
    int longestSlot = 0;
    for (int slot = 1; slot <= PanelSlot; ++slot) {
        outages += data.links[slot].outages;
        if (data.links[slot].longestOutageMs > longest) {
            longest = data.links[slot].longestOutageMs;
            longestSlot = slot;
        }
    }
    QString text = QLocale::c().toString(m_day, QStringLiteral("ddd d MMM yyyy")) + QStringLiteral(": ");
    const bool allUnwatched = data.notWatchedMs > 0 && data.notWatchedMs >= data.endMs - data.startMs;
    if (allUnwatched)
        text += QStringLiteral("not watched, no monitor ran");
    else if (std::all_of(data.intervals.cbegin(), data.intervals.cend(),
                         [](const LinkInterval &iv) { return iv.state == LinkState::NotWatched; }))
        text += QStringLiteral("nothing recorded of the links");
    else if (outages == 0)
        text += QStringLiteral("no outage");
    else
        text += QStringLiteral("%1 outage%2, the longest %3 (%4)")
                        .arg(outages)
                        .arg(outages == 1 ? QString() : QStringLiteral("s"))
                        .arg(durationText(longest), data.links[longestSlot].name);
    if (data.notWatchedMs > 0 && !allUnwatched)
        text += QStringLiteral("; not watched for %1 (no monitor ran)").arg(durationText(data.notWatchedMs));
    if (data.endMs < localDayEndMs(m_day))
        text += QStringLiteral(" (so far)");
    m_summary->setText(text);
    m_content->showContent();
    emit loaded();
}

void LinksView::exportCsv(const QString &file)
{
    reportFileWrite(this, m_loader.exportLinksCsv(m_links->links(), file), file, [this](const QString &text) { emit status(text); });
}

void LinksView::savePng(const QString &file)
{
    reportFileWrite(this, m_loader.savePng(m_timeline->grab().toImage(), file), file, [this](const QString &text) { emit status(text); });
}

QString LinksView::reason() const
{
    return m_content->reason();
}

} // namespace plant
