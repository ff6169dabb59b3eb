// Whatever an inverter sends goes through the real window: a loopback peer
// writes the fuzzer's bytes to TCP1, and the monitor reads, classifies,
// decodes and shows them, sums the totals and composes panel messages.
//
// Input: byte 0 chooses the request made first (bits 0-1: none, daily energy,
// total energy, total power) and whether the bytes come in two writes
// (bit 2, split at byte 1); the rest is what the inverter sends.
//
// Should the monitor drop its link, the peer socket is dropped too and the
// next input finds the link made anew; no step waits without end.
#include "app/tform2.h"
#include "monitor/monitorcore.h"
#include "net/simpletcp.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#include <sanitizer/lsan_interface.h>
#define BRELVON_LSAN 1
#endif
#endif

namespace {
QApplication *app;
TForm2 *form;
int listener = -1;
int peer = -1;

void pump(int rounds)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

void dropPeer()
{
    if (peer >= 0)
        ::close(peer);
    peer = -1;
}

void drainPeer()
{
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        dropPeer(); // the monitor closed its end
}

// The monitor's link up and a peer socket for it. A link that went down
// takes its peer socket along; a connection accepted for an earlier attempt
// is found out by the first write that fails, and dropped then.
void ensureConnected()
{
    if (peer >= 0 && !form->core().TCP(1)->Connected())
        dropPeer();
    for (int tries = 0; tries < 2000 && !(form->core().TCP(1)->Connected() && peer >= 0); ++tries) {
        if (peer < 0)
            peer = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        pump(1);
        ::usleep(500);
    }
    if (!form->core().TCP(1)->Connected() || peer < 0) {
        std::fprintf(stderr, "fuzz_answers: the monitor's link did not come up\n");
        std::abort();
    }
}

// False when the peer socket failed (then dropped) or the monitor took
// nothing for a long while.
bool writeAll(const uint8_t *data, size_t size)
{
    int idleRounds = 0;
    while (size > 0) {
        const ssize_t n = ::send(peer, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= size_t(n);
            idleRounds = 0;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && ++idleRounds < 5000) {
            pump(1); // the monitor reads meanwhile
            continue;
        }
        dropPeer();
        return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = new QApplication(*argc, *argv);
    // The system's fonts are read once, here. fontconfig refers to some of
    // the blocks it parses by offsets the leak checker cannot follow, so
    // while the application lives (here: for good) they look lost; a test
    // that ends its application sees them freed. Only this reading is kept
    // from the checker: the window and everything done per input are watched.
#ifdef BRELVON_LSAN
    __lsan_disable();
#endif
    QFontDatabase::families();
#ifdef BRELVON_LSAN
    __lsan_enable();
#endif

    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        std::abort();

    static QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("param.ini")));
    const QByteArray text = QStringLiteral("[Hosts]\nHost1IP=127.0.0.1\nHost1Port=%1\n"
                                           "Host2IP=Null\nHost3IP=Null\nHost4IP=Null\nHost5IP=Null\nHost6IP=Null\n"
                                           "[Panel]\nPanelIP=Null\n")
                                    .arg(ntohs(a.sin_port))
                                    .toLatin1();
    if (!dir.isValid() || !ini.open(QIODevice::WriteOnly) || ini.write(text) != text.size() || !ini.flush()) {
        std::fprintf(stderr, "fuzz_answers: cannot write %s\n", qPrintable(ini.fileName()));
        std::abort();
    }
    ini.close();

    Durations d;
    d.connectTimerInterval = 5;
    d.totalPowerPause = 0;
    d.pressPause = 0;
    d.panelPause = 0;
    d.receiveStall = 1;
    form = new TForm2(*new MonitorCore(ini.fileName(), d));
    form->show();
    ensureConnected();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    ensureConnected();
    const uint8_t control = data[0];
    switch (control & 3) {
    case 1: form->core().SBDClick(1); break;
    case 2: form->core().SBTClick(1); break;
    case 3: form->core().SBPClick(1); break;
    default: break;
    }
    const uint8_t *bytes = data + 1;
    const size_t count = size - 1;
    if ((control & 4) && count > 1) {
        const size_t cut = 1 + bytes[0] % (count - 1);
        if (!writeAll(bytes, cut))
            return 0;
        pump(2);
        if (!writeAll(bytes + cut, count - cut))
            return 0;
    } else if (!writeAll(bytes, count)) {
        return 0;
    }
    // Until the monitor has taken everything off its link.
    for (int i = 0; i < 200; ++i) {
        pump(1);
        int waiting = 0;
        const int s = form->core().TCP(1)->SocketHandle();
        if (s < 0 || (::ioctl(s, FIONREAD, &waiting) == 0 && waiting == 0))
            break;
    }
    drainPeer();
    return 0;
}
