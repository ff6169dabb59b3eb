#include "storeview.h"

#include "plantdata.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>

namespace plant {

using namespace history;

namespace {
const char *const Rows[] = {"File", "Size", "Recording", "Last written", "Answers dropped",
                            "Daily yields", "Raw answers kept", "Rows skipped", "Format"};
} // namespace

StoreView::StoreView(PlantLoader &loader, QWidget *parent) : QWidget(parent), m_loader(loader)
{
    setObjectName(QStringLiteral("StoreView"));
    m_form = new QFormLayout(this);
    m_form->setContentsMargins(16, 16, 16, 16);
    m_form->setVerticalSpacing(8);
    m_form->setLabelAlignment(Qt::AlignRight);
    m_form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    for (const char *title : Rows) {
        auto *value = new QLabel(this);
        value->setObjectName(QString::fromLatin1(title));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        auto *label = new QLabel(QString::fromLatin1(title) + QLatin1Char(':'), this);
        label->setBuddy(value);
        m_form->addRow(label, value);
    }
    setValue(QStringLiteral("File"), loader.historyPath());
    if (auto *skipped = findChild<QLabel *>(QStringLiteral("Rows skipped"), Qt::FindDirectChildrenOnly))
        skipped->setToolTip(QStringLiteral("Rows of the file that this Brelvon does not understand (a newer version's, "
                                           "a hand edit's, damage): left out of what the views and exports read last"));
}

void StoreView::setValue(const QString &title, const QString &value)
{
    if (auto *label = findChild<QLabel *>(title, Qt::FindDirectChildrenOnly))
        label->setText(value);
}

QString StoreView::valueOf(const QString &title) const
{
    const auto *label = findChild<QLabel *>(title, Qt::FindDirectChildrenOnly);
    return label ? label->text() : QString();
}

void StoreView::setStatus(const std::optional<HistoryStatus> &status)
{
    m_status = status;
    if (!status) {
        setValue(QStringLiteral("Recording"), QStringLiteral("not recording: no recorder in this process"));
        return;
    }
    setValue(QStringLiteral("Recording"), status->text());
    setValue(QStringLiteral("Last written"), status->lastWriteMs > 0 ? dateTimeText(status->lastWriteMs) : QStringLiteral("not yet"));
    // Averages go only with answers dropped before them.
    QString kept = QStringLiteral("their yields and averages were kept");
    if (status->droppedAverages > 0)
        kept += QStringLiteral(", but for %1 averages of 5 minutes older than a month").arg(status->droppedAverages);
    setValue(QStringLiteral("Answers dropped"),
             status->droppedAnswers == 0
                     ? QStringLiteral("none")
                     : QStringLiteral("%1 (kept waiting too long; %2)").arg(status->droppedAnswers).arg(kept));
}

void StoreView::refresh()
{
    const int generation = ++m_generation;
    whenReady(this, m_loader.summary(), [this, generation](const Loaded<StoreSummary> &result) {
        if (generation == m_generation)
            apply(result);
    });
}

void StoreView::apply(const Loaded<StoreSummary> &result)
{
    setValue(QStringLiteral("Rows skipped"), m_loader.skippedRows().text());
    if (!result.data) {
        setValue(QStringLiteral("Size"), QFileInfo::exists(m_loader.historyPath())
                                                 ? QLocale::c().formattedDataSize(QFileInfo(m_loader.historyPath()).size())
                                                 : QStringLiteral("no file"));
        setValue(QStringLiteral("Daily yields"), result.error);
        setValue(QStringLiteral("Raw answers kept"), QString());
        setValue(QStringLiteral("Format"), QString());
        emit loaded();
        return;
    }
    const StoreSummary &s = *result.data;
    setValue(QStringLiteral("File"), s.path);
    setValue(QStringLiteral("Size"), QStringLiteral("%1 (%2 bytes, with the write-ahead log)")
                                             .arg(QLocale::c().formattedDataSize(s.sizeBytes))
                                             .arg(s.sizeBytes));
    setValue(QStringLiteral("Daily yields"),
             s.firstDay.isValid() ? QStringLiteral("%1 to %2 (%3 days)")
                                            .arg(s.firstDay.toString(Qt::ISODate), s.lastDay.toString(Qt::ISODate))
                                            .arg(s.firstDay.daysTo(s.lastDay) + 1)
                                  : QStringLiteral("none yet"));
    setValue(QStringLiteral("Raw answers kept"),
             s.firstAnswerMs > 0 ? QStringLiteral("%1 to %2").arg(dateTimeText(s.firstAnswerMs), dateTimeText(s.lastAnswerMs))
                                 : QStringLiteral("none"));
    setValue(QStringLiteral("Format"), QStringLiteral("SQLite, schema version %1").arg(s.schemaVersion));
    emit loaded();
}

} // namespace plant
