#include "web/historyreader.h"

#include "plant/plantqueries.h"
#include "web/webjson.h"

#include <QFileInfo>

namespace {

class Worker : public QObject {
public:
    explicit Worker(const QString &path) : m_path(path) {}

    void read(const HistoryReader::Request &request, HistoryReader *reader)
    {
        int status = 200;
        QByteArray body;
        if (!m_queries || !m_queries->isOpen())
            m_queries = std::make_unique<history::HistoryQueries>(m_path);
        if (!m_queries->isOpen()) {
            status = 503;
            body = web::errorBody(QStringLiteral("the history cannot be read: %1").arg(m_queries->error()));
            m_queries.reset();
        } else {
            body = HistoryReader::answer(*m_queries, request, status);
            if (status >= 500)
                m_queries.reset();
        }
        QMetaObject::invokeMethod(reader, [reader, id = request.id, status, body] {
            emit reader->answered(id, status, body);
        });
    }

private:
    QString m_path;
    std::unique_ptr<history::HistoryQueries> m_queries;
};

} // namespace

HistoryReader::HistoryReader(const QString &path, QObject *parent) : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("brelvon-web-history"));
    m_worker = new Worker(path);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start(QThread::LowPriority);
}

HistoryReader::~HistoryReader()
{
    m_thread.quit();
    m_thread.wait();
}

void HistoryReader::read(const Request &request)
{
    auto *worker = static_cast<Worker *>(m_worker);
    QMetaObject::invokeMethod(worker, [worker, request, this] { worker->read(request, this); });
}

QByteArray HistoryReader::answer(history::HistoryQueries &q, const Request &r, int &status)
{
    status = 200;
    const WebTarget &t = r.target;
    const auto failed = [&] {
        status = 503;
        return web::errorBody(QStringLiteral("the history cannot be read: %1").arg(q.error()));
    };
    switch (t.route) {
    case WebRoute::Day: {
        const QDate day = t.date.isValid() ? t.date : r.today;
        const bool isToday = day == r.today;
        const auto data = isToday ? plant::readDay(q, day, true, r.nowMs, r.liveRunId) : plant::readDay(q, day, false);
        return data ? web::compact(web::dayDocument(*data)) : failed();
    }
    case WebRoute::Month: {
        const int year = t.year ? t.year : r.today.year();
        const int month = t.month ? t.month : r.today.month();
        const auto data = plant::readMonth(q, year, month, r.today);
        return data ? web::compact(web::monthDocument(*data)) : failed();
    }
    case WebRoute::Year: {
        const auto data = plant::readYear(q, t.year ? t.year : r.today.year(), r.today);
        return data ? web::compact(web::yearDocument(*data)) : failed();
    }
    case WebRoute::Links: {
        const QDate day = t.date.isValid() ? t.date : r.today;
        const qint64 until = day == r.today ? r.nowMs : std::numeric_limits<qint64>::max();
        const auto data = plant::readLinks(q, day, until, day == r.today ? r.liveRunId : 0, r.names);
        return data ? web::compact(web::linksDocument(*data)) : failed();
    }
    default:
        status = 404;
        return web::errorBody(QStringLiteral("no such page"));
    }
}
