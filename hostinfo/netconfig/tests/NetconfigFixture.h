/*
 * Gives each test a temporary folder as its file system root and a device port whose answers come
 * from a table of interfaces. The constructor points the host root at the folder and the
 * destructor points it away again. A test fills the folder through writeFile, makeDir or
 * writeNetDev and calls scriptInterfaces for the ioctl side. The two sides are independent: a name
 * in /proc/net/dev gets ioctl answers only if it was scripted too. Flag changes alter the table
 * and are also recorded in flagWrites.
 */
#pragma once
// Shared pieces of the library's tests: a fixture root standing for "/" (its /proc/net and /sys
// files), a private trace log, and scripted interfaces answering the interface requests.

#include "common/HostRoot.h"
#include "hostinfo/netconfig/NetResult.h"
#include "testsupport/ScriptedDevicePort.h"
#include "testsupport/TraceLogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <string.h>
#include <linux/if_vlan.h>
#include <linux/sockios.h>

// A failed expectation names the code and gives its number.
inline void PrintTo(NetResult code, std::ostream* out)
{
    *out << netResultName(code) << " (0x" << std::hex << toZlvResult(code) << std::dec << ")";
}

// One scripted interface; the defaults make an up Ethernet interface.
struct FakeIface {
    int flags = IFF_UP | IFF_BROADCAST;
    int hwType = ARPHRD_ETHER;
    unsigned char mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    const char* broadcast = nullptr;   // null: the request fails
    int vlan = -1;                     // -1: not a VLAN interface (the request fails)
    bool hasIPv4 = true;
};

class NetconfigTest : public ::testing::Test {
protected:
    // m_root is a member, so the folder exists before this body runs, and the destructor body runs
    // before the folder is deleted.
    NetconfigTest() { setHostRoot(m_root.path()); }
    ~NetconfigTest() override { setHostRoot(QString()); }

    QString rootPath(const QString& absolute) const { return m_root.path() + absolute; }

    // A failed ASSERT here returns from this helper, not from the calling test, which carries on
    // with the failure recorded.
    void writeFile(const QString& absolute, const QByteArray& content)
    {
        const QString path = rootPath(absolute);
        // The result of mkpath is not checked because opening the file fails if the folder could
        // not be made.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(f.write(content), content.size());
    }
    void makeDir(const QString& absolute) { ASSERT_TRUE(QDir().mkpath(rootPath(absolute))); }

    // /proc/net/dev with the two header lines and one counter row per name.
    void writeNetDev(const QStringList& names)
    {
        QByteArray text = "Inter-|   Receive                            |  Transmit\n"
                          " face |bytes    packets errs drop fifo frame compressed multicast|bytes\n";
        // The name is right-aligned to six characters, so eth0 gives "  eth0: 1 2 ..." with
        // leading spaces, and a longer name is not cut.
        for (const QString& n : names)
            text += QString(QStringLiteral("%1: 1 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0\n")).arg(n, 6).toLatin1();
        writeFile(QStringLiteral("/proc/net/dev"), text);
    }

    // Answers the interface requests for these interfaces; any other name is ENODEV.
    void scriptInterfaces(const QMap<QByteArray, FakeIface>& ifaces)
    {
        // The handlers look in m_ifaces when a request arrives, so a second call replaces the
        // whole set of interfaces.
        m_ifaces = ifaces;
        // Hands out a pointer into m_ifaces, not a copy, which is why a flag written by one
        // request is seen by the next.
        const auto find = [this](const char* name, FakeIface** out) {
            auto it = m_ifaces.find(QByteArray(name));
            if (it == m_ifaces.end())
                return ScriptedDevicePort::fail(ENODEV);
            *out = &it.value();
            return 0;
        };
        port.onRequest(SIOCGIFFLAGS, [find](int, void* b) {
            ifreq* rq = static_cast<ifreq*>(b);
            FakeIface* f = nullptr;
            if (find(rq->ifr_name, &f) != 0)
                return -1;
            rq->ifr_flags = short(f->flags);
            return 0;
        });
        port.onRequest(SIOCSIFFLAGS, [find, this](int, void* b) {
            ifreq* rq = static_cast<ifreq*>(b);
            FakeIface* f = nullptr;
            if (find(rq->ifr_name, &f) != 0)
                return -1;
            f->flags = rq->ifr_flags;
            // ifr_flags is a signed short, so the mask drops the sign extension that a set top bit
            // would bring. Up plus broadcast is recorded as "eth0=0x3".
            flagWrites << QStringLiteral("%1=0x%2").arg(rq->ifr_name).arg(unsigned(rq->ifr_flags) & 0xFFFF, 0, 16);
            return 0;
        });
        port.onRequest(SIOCGIFADDR, [find](int, void* b) {
            FakeIface* f = nullptr;
            if (find(static_cast<ifreq*>(b)->ifr_name, &f) != 0)
                return -1;
            // Success leaves the address in the request unfilled: the result alone tells whether
            // the interface has IPv4.
            return f->hasIPv4 ? 0 : ScriptedDevicePort::fail(EADDRNOTAVAIL);
        });
        port.onRequest(SIOCGIFHWADDR, [find](int, void* b) {
            ifreq* rq = static_cast<ifreq*>(b);
            FakeIface* f = nullptr;
            if (find(rq->ifr_name, &f) != 0)
                return -1;
            rq->ifr_hwaddr.sa_family = sa_family_t(f->hwType);
            memcpy(rq->ifr_hwaddr.sa_data, f->mac, 6);
            return 0;
        });
        port.onRequest(SIOCGIFBRDADDR, [find](int, void* b) {
            ifreq* rq = static_cast<ifreq*>(b);
            FakeIface* f = nullptr;
            if (find(rq->ifr_name, &f) != 0)
                return -1;
            if (!f->broadcast)
                return ScriptedDevicePort::fail(EADDRNOTAVAIL);
            inet_pton(AF_INET, f->broadcast, &reinterpret_cast<sockaddr_in*>(&rq->ifr_broadaddr)->sin_addr);
            return 0;
        });
        // This request carries a vlan_ioctl_args instead of an ifreq, with the interface name in
        // device1. Sub-commands other than the VLAN id query are refused before the name is looked
        // up.
        port.onRequest(SIOCGIFVLAN, [find](int, void* b) {
            vlan_ioctl_args* rq = static_cast<vlan_ioctl_args*>(b);
            FakeIface* f = nullptr;
            if (rq->cmd != GET_VLAN_VID_CMD || find(rq->device1, &f) != 0)
                return -1;
            if (f->vlan < 0)
                return ScriptedDevicePort::fail(EINVAL);
            rq->u.VID = f->vlan;
            return 0;
        });
    }

    QTemporaryDir m_root;
    TraceLogCapture log;
    ScriptedDevicePort port;
    QMap<QByteArray, FakeIface> m_ifaces;
    QStringList flagWrites;   // "name=0xFLAGS" per flag change
};
