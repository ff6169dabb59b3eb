#pragma once

#include <QString>

// Windows Sockets error numbers are the one error vocabulary of the links:
// every failure reaches OnError (and the event log) as such a number with
// its fixed English text.

// Text of a Windows Sockets error number. Every number without an entry,
// 0 and negative numbers included, gives "Not a WinSock error ?".
QString SocketErrorText(int ErrorCode);

// Windows Sockets number for the errno of a failed call. Always above
// 10000, so that a failure can never pass for "no error": an errno with a
// Windows Sockets counterpart gets that number (ECONNREFUSED 10061,
// EHOSTUNREACH 10065, ...), every other one, 0 included, gets
// WsaError::SysCallFailure.
int wsaErrorFromErrno(int err);

namespace WsaError {
constexpr int Interrupted = 10004;
constexpr int Fault = 10014;             // "Bad address": failed host lookup
constexpr int WouldBlock = 10035;
constexpr int NotSocket = 10038;         // "Socket operation on non-socket"
constexpr int ConnAborted = 10053;
constexpr int ConnReset = 10054;
constexpr int NotConnected = 10057;
constexpr int TimedOut = 10060;
constexpr int ConnRefused = 10061;
// Windows Sockets' own number for "a system call failed for a reason
// sockets have no name for" (WSASYSCALLFAILURE); the errno values without a
// counterpart are reported with it. It has no text of its own, so it reads
// "Not a WinSock error ?".
constexpr int SysCallFailure = 10107;
} // namespace WsaError
