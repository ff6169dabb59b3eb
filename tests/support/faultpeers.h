#pragma once

// Peers and probes for fault tests: ports where nothing listens, listeners
// that never complete an attempt, a peer that floods, a process out of
// descriptors or out of threads, the bytes waiting on a socket, and this
// process's CPU time and memory. Needs only the core: no window.
//
// A set-up step that fails (no socket, no port, no filled queue) fails the
// running test with what failed and why; the object then reports !ok().

#include <QtGlobal>

#include <atomic>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

// A port on 127.0.0.1 where nothing listens: connections are refused. The
// port stays reserved (bound, never listening) until the process ends, so no
// other socket, here or in another process, can start listening on it.
quint16 closedPort();

// The same for a shorter time: reserved until release() or the end of the
// object, for a test that later brings a listener up on the very port.
class ReservedPort {
public:
    ReservedPort();
    ~ReservedPort();
    ReservedPort(const ReservedPort &) = delete;
    ReservedPort &operator=(const ReservedPort &) = delete;
    bool ok() const { return m_fd >= 0; }
    quint16 port() const { return m_port; }
    void release();

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A raw listener on 127.0.0.1 at a free port, whose port a later listener
// may take over at once (SO_REUSEADDR). -1 when it cannot be had.
int listenOnLoopback(int backlog, sockaddr_in &address);

// A listener whose accept queue is full and never drained: a connection
// attempt to it stays pending, as to a host that drops every packet. The
// constructor returns once the kernel reports the queue full.
struct StuckListener {
    StuckListener();
    ~StuckListener();
    StuckListener(const StuckListener &) = delete;
    StuckListener &operator=(const StuckListener &) = delete;
    bool ok() const { return full; }
    int listener = -1;
    std::vector<int> fillers;
    quint16 port = 0;
    bool full = false;
};

// A peer on a thread of its own that sends 64 KiB blocks without end, as
// fast as the monitor takes them: it never waits for the window's event loop,
// so only the monitor itself can give that loop its turn.
class FloodPeer {
public:
    FloodPeer();
    // Ends the flood with a graceful close and stops listening.
    ~FloodPeer();
    bool ok() const { return m_listener >= 0; }

    quint16 port = 0;
    std::atomic<qint64> sent{0};

private:
    int m_listener = -1;
    std::atomic<int> m_connection{-1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Lowers the soft RLIMIT_NOFILE of this process to just above its highest
// open descriptor (the free numbers below it taken meanwhile), so that the
// next socket() fails with EMFILE while every descriptor already open goes on
// working; restores the limit and frees those numbers when it ends.
struct DescriptorsExhausted {
    DescriptorsExhausted();
    ~DescriptorsExhausted();
    DescriptorsExhausted(const DescriptorsExhausted &) = delete;
    DescriptorsExhausted &operator=(const DescriptorsExhausted &) = delete;
    rlimit saved{};
    bool active = false;
    std::vector<int> holes;
};

// Makes every thread started while it lasts fail to start, as when the
// process has reached its thread limit: the default stack of a new thread
// is made larger than the address space, so pthread_create fails (EAGAIN)
// and std::thread throws. Threads already running are not touched. Restores
// the default when it ends.
struct ThreadsCannotStart {
    ThreadsCannotStart();
    ~ThreadsCannotStart();
    ThreadsCannotStart(const ThreadsCannotStart &) = delete;
    ThreadsCannotStart &operator=(const ThreadsCannotStart &) = delete;
    pthread_attr_t saved{};
    bool haveSaved = false;
    bool active = false; // a probe thread really failed to start
};

// Blocks, without handling any event, until at least `bytes` bytes wait
// unread on socket fd or timeoutMs passed; returns the count waiting (-1 on
// a bad socket). Nothing that watches the socket gets a turn meanwhile.
int waitForUnreadBytes(int fd, int bytes, int timeoutMs = 5000);
// The bytes waiting unread on a socket now (-1 on a bad socket).
int unreadBytes(int fd);

// CPU time (user + system) and resident memory of this process.
qint64 cpuMs();
qint64 residentKiB();
