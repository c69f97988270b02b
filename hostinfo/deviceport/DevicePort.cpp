/*
 * Carries device requests to the system calls, or to an installed replacement port, which callers
 * reach through current(). Descriptors opened here are marked close-on-exec.
 */
#include "hostinfo/deviceport/DevicePort.h"

#include <atomic>

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

DevicePort g_systemPort;
std::atomic<DevicePort*> g_port{nullptr};

} // namespace

int DevicePort::open(const char* path, int flags)
{
    return ::open(path, flags | O_CLOEXEC);
}

int DevicePort::socket(int domain, int type)
{
    return ::socket(domain, type | SOCK_CLOEXEC, 0);
}

int DevicePort::ioctl(int fd, unsigned long request, void* buffer)
{
    return ::ioctl(fd, request, buffer);
}

int DevicePort::close(int fd)
{
    return ::close(fd);
}

DevicePort& DevicePort::current()
{
    DevicePort* port = g_port.load(std::memory_order_acquire);
    return port ? *port : g_systemPort;
}

DevicePort* DevicePort::install(DevicePort* port)
{
    DevicePort* previous = g_port.exchange(port, std::memory_order_acq_rel);
    // No replacement is reported as the system port, not as null, so the result can be handed back
    // to install() to restore the earlier state.
    return previous ? previous : &g_systemPort;
}

void DeviceFd::reset()
{
    if (m_fd < 0)
        return;
    const int saved = errno;
    DevicePort::current().close(m_fd);
    errno = saved;
    // Makes a second reset, such as the destructor's, do nothing.
    m_fd = -1;
}
