#include "exceptionhook.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcExceptions, "brelvon.exceptions")

ExceptionHook &hook()
{
    static ExceptionHook installed;
    return installed;
}
} // namespace

void setExceptionHook(ExceptionHook newHook)
{
    hook() = std::move(newHook);
}

void handOverException(const std::exception &e) noexcept
{
    try {
        if (hook()) {
            hook()(e);
            return;
        }
        qCWarning(lcExceptions, "%s", e.what());
    } catch (const std::exception &inner) {
        qCWarning(lcExceptions, "the exception hook failed: %s (handing over: %s)", inner.what(), e.what());
    } catch (...) {
        qCWarning(lcExceptions, "the exception hook failed (handing over: %s)", e.what());
    }
}
