#pragma once
// Device requests of the host probes: opens of driver and device nodes, the sockets that
// interface requests go through, ioctls with a request code and a buffer, and closes. The
// system port makes the system calls; tests install a scripted port for the requests this
// kernel cannot answer (absent drivers, VLAN and bonding links) and pass the others through.
// Results follow the system calls: -1 with errno on failure.

#include <QByteArray>

class DevicePort {
public:
    DevicePort() = default;
    virtual ~DevicePort() = default;
    DevicePort(const DevicePort&) = delete;
    DevicePort& operator=(const DevicePort&) = delete;

    virtual int open(const char* path, int flags);
    virtual int socket(int domain, int type);
    virtual int ioctl(int fd, unsigned long request, void* buffer);
    virtual int close(int fd);

    // The port in use: the system port unless one was installed.
    static DevicePort& current();
    // Puts `port` in place (null: the system port again) and returns the one it replaces.
    // Not for use while other threads make requests.
    static DevicePort* install(DevicePort* port);
};

// A descriptor of the port, closed through it at the end of the scope. The close keeps errno,
// so a failure can still be read after the descriptor is gone.
class DeviceFd {
public:
    explicit DeviceFd(int fd = -1) : m_fd(fd) {}
    ~DeviceFd() { reset(); }
    DeviceFd(const DeviceFd&) = delete;
    DeviceFd& operator=(const DeviceFd&) = delete;

    static DeviceFd open(const char* path, int flags) { return DeviceFd(DevicePort::current().open(path, flags)); }
    static DeviceFd socket(int domain, int type) { return DeviceFd(DevicePort::current().socket(domain, type)); }

    DeviceFd(DeviceFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    bool isValid() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    int ioctl(unsigned long request, void* buffer) const { return DevicePort::current().ioctl(m_fd, request, buffer); }
    void reset();

private:
    int m_fd;
};
