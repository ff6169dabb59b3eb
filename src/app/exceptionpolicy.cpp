#include "exceptionpolicy.h"

#include "net/exceptionhook.h"

#include <QMessageBox>
#include <QPointer>

#include <cstdio>

namespace {
bool g_showToOperator = false;

// One box, reused: a failure that repeats every tick must not pile up
// windows, and no modal loop may run inside a notification.
void showToOperator(const QString &message)
{
    static QPointer<QMessageBox> box;
    if (!box) {
        box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Brelvon"), message, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
    }
    box->setText(message);
    box->show();
    box->raise();
}
} // namespace

void HandleApplicationException(const std::exception &e)
{
    const QString message = QString::fromLocal8Bit(e.what());
    std::fprintf(stderr, "brelvon: %s\n", qPrintable(message));
    if (g_showToOperator)
        showToOperator(message);
}

void installApplicationExceptionHandler(bool show)
{
    g_showToOperator = show;
    setExceptionHook(HandleApplicationException);
}
