/*
 * Moves the calling thread into a new network namespace and back. The constructor keeps a
 * descriptor of the old namespace, which the destructor enters again, so both must run on the same
 * thread.
 */
#include "testsupport/PrivateNetns.h"

#include <QtGlobal>

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

PrivateNetns::PrivateNetns(Loopback loopback)
{
    m_homeFd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_homeFd < 0 || ::unshare(CLONE_NEWNET) != 0) {
        m_error = QStringLiteral("cannot make a network namespace: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    if (loopback == LoopbackDown)
        return;
    struct ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Opened after unshare, so its ioctls reach the new namespace's "lo".
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The flags are read first so that setting IFF_UP keeps the others.
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!up)
        m_error = QStringLiteral("cannot bring the loopback interface up: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    if (fd >= 0)
        ::close(fd);
}

PrivateNetns::~PrivateNetns()
{
    if (m_homeFd < 0)
        return;
    // Fatal, because later tests would otherwise run on in the wrong network.
    if (::setns(m_homeFd, CLONE_NEWNET) != 0)
        qFatal("cannot return to the test's own network namespace");
    ::close(m_homeFd);
}
