/*
 * Tests the WinSock-style error helpers: SocketErrorText turns a code into a fixed text, with one
 * fallback text for any code it does not know, and wsaErrorFromErrno turns a native errno into
 * such a code. Each _data slot builds rows that QTest feeds, one at a time, to the slot of the
 * same name without the suffix. The remaining checks scan whole ranges rather than rows, so an
 * entry added to or dropped from either table shows up as a changed count or an unexpected text.
 */
#include "net/socketerrors.h"

#include <QTest>

#include <cerrno>
#include <cstring>

// QTest runs the private slots in declaration order; the data slots carry no checks of their own.
class TestSocketErrors : public QObject {
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
    void everyOtherCodeIsTheDefault();
    void nativeErrors_data();
    void nativeErrors();
    void everyErrnoIsAFailure_data();
    void everyErrnoIsAFailure();
};

void TestSocketErrors::texts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // One row per known code; the code itself is the row tag, so a failure names the code.
    QTest::newRow("10004") << 10004 << "Interrupted system call";
    QTest::newRow("10009") << 10009 << "Bad file number";
    QTest::newRow("10014") << 10014 << "Bad address";
    QTest::newRow("10035") << 10035 << "Operation would block";
    QTest::newRow("10038") << 10038 << "Socket operation on non-socket";
    QTest::newRow("10047") << 10047 << "Address family not supported by protocol family";
    QTest::newRow("10049") << 10049 << "Can't assign requested address";
    QTest::newRow("10053") << 10053 << "Software caused connection abort";
    QTest::newRow("10054") << 10054 << "Connection reset by peer";
    QTest::newRow("10057") << 10057 << "Socket is not connected";
    QTest::newRow("10059") << 10059 << "Too many references: can't splice";
    QTest::newRow("10060") << 10060 << "Connection timed out";
    QTest::newRow("10061") << 10061 << "Connection refused";
    QTest::newRow("10071") << 10071 << "Too many levels of remote in path";
    QTest::newRow("10091") << 10091 << "Network sub-system is unusable";
    QTest::newRow("10092") << 10092 << "WinSock DLL cannot support this application";
    QTest::newRow("10093") << 10093 << "WinSock not initialized";
    QTest::newRow("11001") << 11001 << "Host not found";
    QTest::newRow("11002") << 11002 << "Non-authoritative host not found";
    QTest::newRow("11003") << 11003 << "Non-recoverable error";
    QTest::newRow("11004") << 11004 << "No Data";
    // Edge rows: zero, a negative value, 10000 just below the first code, 10005 in the gap after
    // 10004, and 11005 one past the last code all read the fallback.
    QTest::newRow("zero") << 0 << "Not a WinSock error ?";
    QTest::newRow("negative") << -1 << "Not a WinSock error ?";
    QTest::newRow("10000") << 10000 << "Not a WinSock error ?";
    QTest::newRow("gap 10005") << 10005 << "Not a WinSock error ?";
    QTest::newRow("11005") << 11005 << "Not a WinSock error ?";
}

void TestSocketErrors::texts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(SocketErrorText(code), text);
}

// The table has exactly 50 entries: every code outside it reads the default.
void TestSocketErrors::everyOtherCodeIsTheDefault()
{
    int known = 0;
    // The scan runs from 9990 to 11100, past both ends of 10004..11004, so a stray entry just
    // outside the table still raises the count.
    for (int code = 9990; code <= 11100; ++code) {
        if (SocketErrorText(code) != QLatin1String("Not a WinSock error ?"))
            ++known;
    }
    QCOMPARE(known, 50);
    // 10072..10090 lie between the 10071 and 10091 rows; each is compared on its own, so a failure
    // prints the offending code.
    for (int code = 10072; code < 10091; ++code)
        QCOMPARE(SocketErrorText(code), QStringLiteral("Not a WinSock error ?"));
    // Likewise the wide gap between 10093 and 11001.
    for (int code = 10094; code < 11001; ++code)
        QCOMPARE(SocketErrorText(code), QStringLiteral("Not a WinSock error ?"));
}

void TestSocketErrors::nativeErrors_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("code");
    // Several errnos share a code: EBADF and ENOTSOCK both give 10038, ENOBUFS and ENOMEM 10055,
    // ESHUTDOWN and EPIPE 10058.
    QTest::newRow("refused") << ECONNREFUSED << 10061;
    QTest::newRow("timed out") << ETIMEDOUT << 10060;
    QTest::newRow("reset") << ECONNRESET << 10054;
    QTest::newRow("aborted") << ECONNABORTED << 10053;
    QTest::newRow("would block") << EAGAIN << 10035;
    QTest::newRow("bad descriptor") << EBADF << 10038;
    QTest::newRow("not a socket") << ENOTSOCK << 10038;
    QTest::newRow("fault") << EFAULT << 10014;
    QTest::newRow("not connected") << ENOTCONN << 10057;
    QTest::newRow("too many files") << EMFILE << 10024;
    QTest::newRow("unreachable") << EHOSTUNREACH << 10065;
    QTest::newRow("net unreachable") << ENETUNREACH << 10051;
    QTest::newRow("address in use") << EADDRINUSE << 10048;
    QTest::newRow("no buffers") << ENOBUFS << 10055;
    QTest::newRow("out of memory") << ENOMEM << 10055;
    QTest::newRow("access") << EACCES << 10013;
    QTest::newRow("invalid") << EINVAL << 10022;
    QTest::newRow("shut down") << ESHUTDOWN << 10058;
    QTest::newRow("broken pipe") << EPIPE << 10058;
    // Errnos with no WinSock counterpart, here ENONET and EIO, both fall to 10107.
    QTest::newRow("no counterpart: ENONET") << ENONET << 10107;
    QTest::newRow("no counterpart: EIO") << EIO << 10107;
}

void TestSocketErrors::nativeErrors()
{
    QFETCH(int, err);
    QFETCH(int, code);
    QCOMPARE(wsaErrorFromErrno(err), code);
}

// Whatever errno a failed call leaves, the link reports a failure: a number
// above 10000 (10000 or less would pass for "no error" in a notification),
// with a text of its own or the one fallback.
void TestSocketErrors::everyErrnoIsAFailure_data()
{
    QTest::addColumn<int>("err");
    // Every errno from 0 to 133 gets a row, zero included, so even "no error" must map to a
    // failure code.
    for (int err = 0; err <= 133; ++err) {
        // strerrorname_np gives the symbolic name or null for an unassigned number; null rows are
        // tagged "unnamed", so the tags stay unique through the number.
        const char *name = err == 0 ? "none" : strerrorname_np(err);
        QTest::addRow("%d %s", err, name ? name : "unnamed") << err;
    }
}

void TestSocketErrors::everyErrnoIsAFailure()
{
    QFETCH(int, err);
    const int code = wsaErrorFromErrno(err);
    // The message is the code itself, so a failing row shows what the mapping returned.
    QVERIFY2(code > 10000, qPrintable(QString::number(code)));
    // Only SysCallFailure may read the fallback text; any other result must have its own entry.
    if (code != WsaError::SysCallFailure)
        QVERIFY2(SocketErrorText(code) != QLatin1String("Not a WinSock error ?"), qPrintable(QString::number(code)));
}

// No QApplication is needed: the helpers are plain functions.
QTEST_APPLESS_MAIN(TestSocketErrors)
#include "tst_socketerrors.moc"
