#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

// No exception may cross the event loop. Every entry from the loop (a socket
// notification, a finished host lookup, a timer tick, a click) runs its work
// through handOverExceptions(): whatever the work throws is handed to the one
// exception hook and the entry returns normally.
//
// The hook is the application's: it decides what an operator is told. With
// no hook installed an exception is written to the "brelvon.exceptions"
// logging category and dropped.

using ExceptionHook = std::function<void(const std::exception &e)>;

// Installs the hook (an empty one uninstalls it). Set from the thread that
// runs the event loop, before the links are used.
void setExceptionHook(ExceptionHook hook);

// Hands e to the hook. Never throws: an exception from the hook itself is
// logged and dropped.
void handOverException(const std::exception &e) noexcept;

// Runs work(); an exception that escapes it goes to handOverException().
template <typename Work> void handOverExceptions(Work &&work) noexcept
{
    try {
        std::forward<Work>(work)();
    } catch (const std::exception &e) {
        handOverException(e);
    } catch (...) {
        handOverException(std::runtime_error("unknown exception"));
    }
}
