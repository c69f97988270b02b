#pragma once
// A device port for tests: scripted answers for chosen driver nodes and device requests, the
// system for everything else. It is the port in use from construction to destruction.
//
//     ScriptedDevicePort port;
//     port.onOpen("/dev/zlv_vnic", [](int) { return 0; });                 // the node exists
//     port.onRequest(SIOCGIFVLAN, [](int, void*) { return ScriptedDevicePort::fail(EINVAL); });

#include "hostinfo/deviceport/DevicePort.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <functional>

class ScriptedDevicePort : public DevicePort {
public:
    // 0 accepts the open (the port hands out a descriptor of its own), -1 with errno refuses it.
    using OpenHandler = std::function<int(int flags)>;
    // Answers a request as ioctl would; `fd` is the descriptor it came on.
    using RequestHandler = std::function<int(int fd, void* buffer)>;

    ScriptedDevicePort();
    ~ScriptedDevicePort() override;

    void onOpen(const QByteArray& path, OpenHandler handler);
    // Takes the request on every descriptor, the system's too. Other requests on a scripted
    // node fail with ENOTTY; on a system descriptor they go to the system.
    void onRequest(unsigned long request, RequestHandler handler);

    // The system's answer, for handlers that script only some cases.
    int systemRequest(int fd, unsigned long request, void* buffer) { return DevicePort::ioctl(fd, request, buffer); }

    // What the code asked, in order: "open PATH", "socket FAMILY", "ioctl 0xREQUEST", "close".
    const QStringList& calls() const { return m_calls; }
    int count(const QString& call) const { return m_calls.count(call); }

    static int fail(int error);

    int open(const char* path, int flags) override;
    int socket(int domain, int type) override;
    int ioctl(int fd, unsigned long request, void* buffer) override;
    int close(int fd) override;

private:
    QMap<QByteArray, OpenHandler> m_opens;
    QMap<unsigned long, RequestHandler> m_requests;
    QSet<int> m_scripted;   // descriptors handed out for scripted nodes
    QStringList m_calls;
    DevicePort* m_previous;
};
