/*
 * Watches the kernel's link and IPv4 address changes on a thread of its own and announces them in
 * bursts. The thread polls a netlink socket and a wake pipe, counts bursts in a pending counter
 * and, once it is quiet, writes one byte to the report pipe. A socket notifier reads that byte on
 * the object's own thread, where changed() is emitted. Stop wakes and joins the thread before it
 * closes the wake pipe and empties the report pipe.
 */
#include "agent/core/CNetHwMonitorHandler.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

namespace {

const char kLog[] = "NetHwMonitor";

constexpr int kReceiveBufferSize = 8092;
constexpr unsigned kGroups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;   // 17
static_assert(kGroups == 17, "link and IPv4 address changes");
constexpr int kSettleMs = 100;
constexpr int kIdleMs = 1000;
constexpr int kBackOffMs = 1000;
// Bursts counted before a report that does not wait for quiet.
constexpr int kMaxPending = 9;

// Entries of the poll set: the wake pipe and the netlink socket.
constexpr int kWakeEntry = 0;
constexpr int kSocketEntry = 2;
constexpr int kPollEntries = 4;

// Sets the descriptor to -1, so a second call does nothing and poll skips the entry.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

CNetHwMonitorHandler::CNetHwMonitorHandler(QObject* parent) : QObject(parent)
{
    ZLV_LOG(3, kLog, "Create Harware Monitor Handler");
    if (::pipe2(m_reports, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_reportNotifier.reset(new QSocketNotifier(m_reports[0], QSocketNotifier::Read));
        connect(m_reportNotifier.get(), &QSocketNotifier::activated, this, &CNetHwMonitorHandler::onReported);
    } else {
        // Without the pipe the object still exists, but Start sees the -1 and refuses.
        m_reports[0] = m_reports[1] = -1;
    }
}

CNetHwMonitorHandler::~CNetHwMonitorHandler()
{
    // The thread writes to the report pipe, so it has to end first; the notifier goes next, before
    // the descriptor it watches is closed.
    Stop();
    m_reportNotifier.reset();
    closeFd(m_reports[0]);
    closeFd(m_reports[1]);
}

bool CNetHwMonitorHandler::Start()
{
    ZLV_LOG(3, kLog, "Start Harware Monitor Handler");
    if (m_reports[0] < 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        log_release("", kLog, 0, "Cannot start the Hardware Monitor thread: no pipe (%d)", errno);
        m_wake[0] = m_wake[1] = -1;
        return false;
    }
    // Set before the thread exists, because run tests it at once and would otherwise end straight
    // away.
    m_running = true;
    // Inherits the priority and the network namespace of the starting thread.
    try {
        m_thread = std::thread(&CNetHwMonitorHandler::run, this);
    } catch (const std::system_error& e) {
        log_release("", kLog, 0, "Cannot start the Hardware Monitor thread: %s", e.what());
        m_running = false;
        closeFd(m_wake[0]);
        closeFd(m_wake[1]);
        return false;
    }
    signal(SIGUSR1, SIG_IGN);
    return true;
}

void CNetHwMonitorHandler::Stop()
{
    if (!m_thread.joinable())
        return;
    ZLV_ASSERT(!pthread_equal(m_threadId.load(), pthread_self()), kLog);
    // The flag goes down before the byte is written, so the woken thread finds it false. Nobody
    // reads the byte, so poll keeps returning at once until the loop ends.
    m_running = false;
    const char byte = 1;
    while (::write(m_wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
    // Reports not delivered yet go: the check is over.
    char bytes[64];
    while (::read(m_reports[0], bytes, sizeof(bytes)) > 0) {
    }
    m_threadId = 0;
    ZLV_LOG(3, kLog, "Stop Harware Monitor Handler");
}

// Turns any number of counted bursts into one byte: three bursts 50 ms apart make pending 3, and
// after 100 ms of quiet the owner gets a single changed().
void CNetHwMonitorHandler::report(int& pending)
{
    if (pending == 0)
        return;
    pending = 0;
    // A full pipe holds reports enough: the owner re-reads the network for each anyway.
    const char byte = 1;
    while (::write(m_reports[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

void CNetHwMonitorHandler::onReported()
{
    // Read first: a receiver may stop the check, which empties the pipe.
    char bytes[64];
    ssize_t n;
    while ((n = ::read(m_reports[0], bytes, sizeof(bytes))) < 0 && errno == EINTR) {
    }
    // A failed read leaves n at -1 and emits nothing.
    for (ssize_t i = 0; i < n; ++i)
        emit changed();
}

int CNetHwMonitorHandler::openNetlinkSocket()
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    const int size = kReceiveBufferSize;
    // A refused buffer size is only logged; the socket is used all the same.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0 && LogCheckModifyRate(&m_rcvbufRate))
        log_release("", kLog, 0, "setsockopt for SO_RCVBUF failed with %d", errno);
    sockaddr_nl local = {};
    local.nl_family = AF_NETLINK;
    local.nl_pid = 0;
    local.nl_groups = kGroups;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        if (LogCheckModifyRate(&m_bindRate))
            log_release("", kLog, 0, "Failed to bind netlink_sock: %d", errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the socket is empty and adds one to pending for the whole burst, however many
// messages it held. On end of file or a real error it closes the socket, and run opens a new one
// in its next round.
void CNetHwMonitorHandler::drainSocket(int& socket, int& pending)
{
    char buffer[kReceiveBufferSize];
    for (;;) {
        sockaddr_nl sender = {};
        iovec iov = {buffer, sizeof(buffer)};
        msghdr message = {};
        message.msg_name = &sender;
        message.msg_namelen = sizeof(sender);
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        const ssize_t length = ::recvmsg(socket, &message, MSG_DONTWAIT);
        if (length > 0) {
            const size_t received = size_t(length) < sizeof(buffer) ? size_t(length) : sizeof(buffer);
            log_release("", kLog, 0, "NET SOCKET MESSAGE: '%.*s'", int(strnlen(buffer, received)), buffer);
            continue;
        }
        if (length < 0 && (errno == EINTR || errno == EAGAIN)) {
            ++pending;
            return;
        }
        if (length == 0) {
            ZLV_LOG(3, kLog, "EOF on netlink socket.");
        } else if (errno == ENOBUFS) {
            // Messages were dropped: whatever they said has changed.
            ++pending;
        }
        closeFd(socket);
        return;
    }
}

// Waits on the wake pipe instead of sleeping, so Stop can cut the second short.
void CNetHwMonitorHandler::backOff()
{
    pollfd wake = {m_wake[0], POLLIN, 0};
    ::poll(&wake, 1, kBackOffMs);
}

void CNetHwMonitorHandler::run()
{
    log_release("", kLog, 0, "Started Hardware Monitor thread");
    m_threadId = pthread_self();

    pollfd entries[kPollEntries];
    for (pollfd& entry : entries)
        entry.fd = -1;
    entries[kWakeEntry].fd = m_wake[0];
    // Refers to the poll entry itself, so opening or closing the socket changes what poll watches
    // without a copy to keep in step.
    int& socket = entries[kSocketEntry].fd;
    int pending = 0;

    while (m_running) {
        // When opening fails the entry stays at -1 and poll just waits out its timeout, so with
        // nothing pending the next try comes a second later.
        if (socket < 0)
            socket = openNetlinkSocket();
        for (pollfd& entry : entries) {
            entry.events = POLLIN;
            entry.revents = 0;
        }
        const int n = ::poll(entries, kPollEntries, pending > 0 ? kSettleMs : kIdleMs);
        if (n == 0) {
            report(pending);
            continue;
        }
        if (n < 0 && errno != EINTR) {
            closeFd(socket);
            report(pending);
            backOff();
            continue;
        }
        // An error queued on the socket (dropped messages) is read like a message.
        if (n > 0 && socket >= 0 && (entries[kSocketEntry].revents & (POLLIN | POLLERR | POLLHUP)))
            drainSocket(socket, pending);
        // Under a steady stream the quiet never comes, so the tenth burst is reported without it.
        if (pending > kMaxPending)
            report(pending);
    }
    closeFd(socket);
}
