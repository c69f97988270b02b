#include "testsupport/ScriptedDevicePort.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

ScriptedDevicePort::ScriptedDevicePort() : m_previous(DevicePort::install(this)) {}

ScriptedDevicePort::~ScriptedDevicePort()
{
    DevicePort::install(m_previous);
    for (int fd : m_scripted)
        ::close(fd);
}

int ScriptedDevicePort::fail(int error)
{
    errno = error;
    return -1;
}

void ScriptedDevicePort::onOpen(const QByteArray& path, OpenHandler handler)
{
    m_opens.insert(path, std::move(handler));
}

void ScriptedDevicePort::onRequest(unsigned long request, RequestHandler handler)
{
    m_requests.insert(request, std::move(handler));
}

int ScriptedDevicePort::open(const char* path, int flags)
{
    m_calls << QStringLiteral("open %1").arg(QString::fromLocal8Bit(path));
    const auto handler = m_opens.constFind(QByteArray(path));
    if (handler == m_opens.constEnd())
        return DevicePort::open(path, flags);
    if ((*handler)(flags) != 0)
        return -1;
    // A real descriptor, so that its number is never one the system hands out meanwhile.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        m_scripted.insert(fd);
    return fd;
}

int ScriptedDevicePort::socket(int domain, int type)
{
    m_calls << QStringLiteral("socket %1").arg(domain);
    return DevicePort::socket(domain, type);
}

int ScriptedDevicePort::ioctl(int fd, unsigned long request, void* buffer)
{
    m_calls << QStringLiteral("ioctl 0x%1").arg(request, 0, 16);
    const auto handler = m_requests.constFind(request);
    if (handler != m_requests.constEnd())
        return (*handler)(fd, buffer);
    if (m_scripted.contains(fd))
        return fail(ENOTTY);
    return DevicePort::ioctl(fd, request, buffer);
}

int ScriptedDevicePort::close(int fd)
{
    m_calls << QStringLiteral("close");
    m_scripted.remove(fd);
    return DevicePort::close(fd);
}
