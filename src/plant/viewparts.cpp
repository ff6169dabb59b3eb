#include "viewparts.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>

#include <algorithm>

namespace plant {

NumbersTable::NumbersTable(const QString &accessibleName, QWidget *parent) : QTableView(parent)
{
    setAccessibleName(accessibleName);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(true);
    setWordWrap(false);
    setCornerButtonEnabled(true);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
    // Columns fit their numbers; the header's measure looks at a sample of
    // rows, not all 288 of a day.
    horizontalHeader()->setResizeContentsPrecision(48);
}

void NumbersTable::fitColumns()
{
    resizeColumnsToContents();
}

QString NumbersTable::copiedText() const
{
    const QAbstractItemModel *m = model();
    if (!m)
        return {};
    int top = 0, bottom = m->rowCount() - 1, left = 0, right = m->columnCount() - 1;
    const QModelIndexList selected = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    if (!selected.isEmpty()) {
        top = right = bottom = left = -1;
        for (const QModelIndex &i : selected) {
            top = top < 0 ? i.row() : std::min(top, i.row());
            bottom = std::max(bottom, i.row());
            left = left < 0 ? i.column() : std::min(left, i.column());
            right = std::max(right, i.column());
        }
    }
    QStringList lines;
    QStringList header;
    for (int c = left; c <= right; ++c)
        header << m->headerData(c, Qt::Horizontal).toString();
    lines << header.join(QLatin1Char('\t'));
    for (int r = top; r <= bottom; ++r) {
        QStringList cells;
        for (int c = left; c <= right; ++c) {
            const QModelIndex i = m->index(r, c);
            const bool wanted = selected.isEmpty() || selectionModel()->isSelected(i);
            cells << (wanted ? i.data().toString() : QString());
        }
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void NumbersTable::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        QApplication::clipboard()->setText(copiedText());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void NumbersTable::contextMenuEvent(QContextMenuEvent *event)
{
    // Shown with popup(), not exec(): no event loop of its own beside the
    // monitor's.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Copy"), QKeySequence(QKeySequence::Copy), this,
                    [this] { QApplication::clipboard()->setText(copiedText()); });
    menu->addAction(QStringLiteral("Select all"), QKeySequence(QKeySequence::SelectAll), this, &QTableView::selectAll);
    menu->addAction(QStringLiteral("Fit columns"), this, &NumbersTable::fitColumns);
    menu->popup(event->globalPos());
}

// ---------------------------------------------------------------------------

ContentOrReason::ContentOrReason(QWidget *content, QWidget *parent) : QStackedWidget(parent)
{
    addWidget(content);
    m_reason = new QLabel(this);
    m_reason->setObjectName(QStringLiteral("reason"));
    m_reason->setAlignment(Qt::AlignCenter);
    m_reason->setWordWrap(true);
    m_reason->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_reason->setMargin(24);
    addWidget(m_reason);
}

void ContentOrReason::showContent()
{
    m_reason->clear();
    setCurrentIndex(0);
}

void ContentOrReason::showReason(const QString &reason)
{
    m_reason->setText(QStringLiteral("Nothing to show: ") + reason);
    setCurrentIndex(1);
}

QString ContentOrReason::reason() const
{
    return currentIndex() == 1 ? m_reason->text() : QString();
}

QToolButton *stepButton(Qt::ArrowType arrow, const QString &toolTip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setArrowType(arrow);
    // Alt+Left / Alt+Right step the view shown (only a visible button's
    // shortcut counts, so the views do not compete).
    if (arrow == Qt::LeftArrow || arrow == Qt::RightArrow)
        b->setShortcut(QKeySequence(Qt::ALT | (arrow == Qt::LeftArrow ? Qt::Key_Left : Qt::Key_Right)));
    b->setToolTip(toolTip + (arrow == Qt::LeftArrow ? QStringLiteral(" (Alt+Left)") : QStringLiteral(" (Alt+Right)")));
    b->setAccessibleName(toolTip);
    b->setAutoRaise(false);
    return b;
}

QPushButton *plainButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QLabel *summaryLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("summary"));
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long summary wraps onto a second line rather than being cut.
    label->setWordWrap(true);
    return label;
}

void askSaveFile(QWidget *parent, const QString &title, const QString &suggestedName, const QString &filter,
                 const std::function<void(const QString &)> &chosen)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    auto *dialog = new QFileDialog(parent, title, QDir(folder).filePath(suggestedName), filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, parent, chosen);
    dialog->open(); // window-modal, returns at once
}

} // namespace plant
