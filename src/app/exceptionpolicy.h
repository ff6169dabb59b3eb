#pragma once

#include <exception>

// The monitor's answer to an exception that reached the event loop (a link
// without OnError, a misused link, a failing handler): the message goes to
// stderr as "brelvon: <message>" and, when the operator is to be told, into
// the one non-modal message box (brought up again with the newest message).
// The program goes on.
void HandleApplicationException(const std::exception &e);

// Makes HandleApplicationException the exception hook of the links and of the
// window's handlers (see net/exceptionhook.h). showToOperator: also show the
// message box; false keeps it to stderr (tests, benchmarks, shutting down).
void installApplicationExceptionHandler(bool showToOperator);
