// Streams bytes from an IOChannel server to a client in 1 MiB packages of the remote disk image
// service, for bench/ioc-stream.sh, which runs socat beside it.
//   zlv-bench-iocstream serve LEVEL BYTES       prints "listening PORT", sends BYTES to the first client
//   zlv-bench-iocstream fetch PORT LEVEL BYTES  receives BYTES, prints "received BYTES cipher NAME"

#include "platform/communication/IOChannelClient.h"
#include "platform/communication/IOChannelServer.h"
#include "platform/communication/RmdiService.h"

#include <QCoreApplication>

#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace Relocor::IOChannel;

namespace {

// Each end of the transfer registers a disk image service with a manager and attaches it to a
// channel, the server's once a client connects and the client's before it connects. The signal
// handlers have no context object, so Qt calls them directly in the emitting thread and no event
// loop has to run. They record an outcome and raise a Flag, and the thread that called serve or
// fetch waits on those flags in order.
constexpr int kPackage = 1 << 20;

// A latch that stays set once raised, so raising it again changes nothing and a late wait returns
// at once.
struct Flag {
    std::mutex mutex;
    std::condition_variable cv;
    bool set = false;
    void raise()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            set = true;
        }
        cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers spurious wakeups and a raise that came before the wait.
        cv.wait(lock, [this] { return set; });
    }
};

int serve(_ZLV_SECURITY_LEVEL level, qint64 bytes)
{
    Server server(QHostAddress::LocalHost, 0, level);
    Service::Manager services;
    auto* rmdi = new Relocor::IOChannel::Rmdi::Service;
    services.RegService(SmartPtr<Service::Base>(rmdi));
    Flag started, connected, gone;
    err_status_t startStatus = 0;
    QObject::connect(&server, &Server::sStarted, [&](IOChannel::Mode, err_status_t status) {
        // Stored before the raise, so the flag's mutex makes the value visible to the thread that
        // wakes.
        startStatus = status;
        started.raise();
    });
    QObject::connect(&server, &Server::sClientConnected, [&](IOChannel::Mode) {
        // The channel must be set before the flag is raised, because the sending loop starts right
        // after it.
        services.SetChannel(&server);
        connected.raise();
    });
    QObject::connect(&server, &Server::sClientDisconnected, [&](IOChannel::Mode) {
        services.ResetChannel();
        gone.raise();
    });
    server.StartListen();
    started.wait();
    if (startStatus != Global::ErrorSuccess) {
        fprintf(stderr, "listen failed: 0x%X\n", startStatus);
        return 1;
    }
    printf("listening %u\n", unsigned(server.GetListenPort()));
    // Piped output is block buffered, so without the flush a reader would not see the port while
    // this process waits for its client.
    fflush(stdout);
    connected.wait();
    const QByteArray block(kPackage, 'd');
    // The last package is cut to what is left: 2500000 bytes go out as 1048576, 1048576 and
    // 402848.
    for (qint64 done = 0; done < bytes; done += kPackage) {
        Package package;
        package.buffers = {block.left(int(qMin<qint64>(kPackage, bytes - done)))};
        if (rmdi->SendPackage(&package) != Global::ErrorSuccess) {
            fprintf(stderr, "send failed after %lld bytes\n", done);
            return 1;
        }
    }
    // Returning destroys the server, so this waits for the client to leave first.
    gone.wait();
    return 0;
}

int fetch(quint16 port, _ZLV_SECURITY_LEVEL level, qint64 bytes)
{
    Client client(level);
    Service::Manager services;
    auto* rmdi = new Relocor::IOChannel::Rmdi::Service;
    services.RegService(SmartPtr<Service::Base>(rmdi));
    services.SetChannel(&client);
    Flag done;
    qint64 received = 0;   // the I/O thread's alone until `done`
    // Installed before Connect, so that the first package already finds its handler.
    rmdi->SetPackageHandler([&](Package&& package) {
        for (const QByteArray& b : package.buffers)
            received += b.size();
        if (received >= bytes)
            done.raise();
    });
    const AgentStatus res = client.Connect(QHostAddress::LocalHost, port, 10000);
    if (res != Global::ErrorSuccess) {
        fprintf(stderr, "connect failed: 0x%X\n", toErrStatus(res));
        return 1;
    }
    done.wait();
    client.Disconnect();
    services.ResetChannel();
    printf("received %lld\n", received);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() == 4 && a[1] == QLatin1String("serve"))
        return serve(_ZLV_SECURITY_LEVEL(a[2].toUInt()), a[3].toLongLong());
    if (a.size() == 5 && a[1] == QLatin1String("fetch"))
        return fetch(quint16(a[2].toUInt()), _ZLV_SECURITY_LEVEL(a[3].toUInt()), a[4].toLongLong());
    fprintf(stderr, "usage: zlv-bench-iocstream serve LEVEL BYTES | fetch PORT LEVEL BYTES\n");
    return 2;
}
