#pragma once

#include "linkmodels.h"
#include "plantloader.h"
#include "readings/reading.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class QDateEdit;
class QLabel;

namespace plant {

class ContentOrReason;
class LinkTimeline;
class NumbersTable;

// The Links view: when each inverter's link and the panel's were
// connected, down or in error on the chosen day, as a timeline, a table per
// link (time in each state, outages, the longest, the last error; columns
// can be added, see LinksModel::addColumn) and the list of outages. Today's
// view is read again shortly after a link event comes live.
class LinksView : public QWidget {
    Q_OBJECT
public:
    // rereadDelay: how long after a live link event today is read again.
    LinksView(PlantLoader &loader, std::function<qint64()> nowMs, int rereadDelay, QWidget *parent = nullptr);
    ~LinksView() override;

    void setDay(const QDate &day);
    QDate day() const { return m_day; }
    // Shows today when nothing was shown yet; reads today again.
    void refresh();
    // A live reading: a link event of today reads the day again, rereadDelay
    // later (events meanwhile ride along).
    void takeReading(const Reading &reading);

    void exportCsv(const QString &file);
    void savePng(const QString &file);

    LinksModel *linksModel() const { return m_links; }
    OutagesModel *outagesModel() const { return m_outages; }
    LinkTimeline *timeline() const { return m_timeline; }
    QString reason() const;
    bool isLoading() const { return m_loading; }

signals:
    void loaded();
    void status(const QString &text);

private:
    void apply(const Loaded<LinksData> &result);

    PlantLoader &m_loader;
    std::function<qint64()> m_nowMs;
    QDate m_day;
    bool m_loading = false;
    int m_generation = 0;
    QTimer m_again; // a link event of today: read again, coalesced

    QDateEdit *m_date = nullptr;
    QLabel *m_summary = nullptr;
    ContentOrReason *m_content = nullptr;
    LinkTimeline *m_timeline = nullptr;
    LinksModel *m_links = nullptr;
    OutagesModel *m_outages = nullptr;
    NumbersTable *m_linksTable = nullptr;
    NumbersTable *m_outagesTable = nullptr;
};

} // namespace plant
