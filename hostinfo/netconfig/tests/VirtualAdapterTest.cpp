// The platform's virtual adapters through a scripted control device and scripted interfaces.

#include "hostinfo/netconfig/tests/NetconfigFixture.h"

#include "hostinfo/netconfig/VirtualAdapters.h"

#include <fcntl.h>

// The scripted driver only records requests and creates no interface, so each test also scripts,
// with scriptInterfaces and writeNetDev, whatever the library is to find after a plug.
class VirtualAdapterTest : public NetconfigTest {
protected:
    QList<int> plugged;   // numbers the driver was asked to plug; negative: unplug

    // The control device exists; plug and unplug answer `error` (0: done).
    void scriptDriver(int error = 0)
    {
        // The open succeeds only for read and write access. O_ACCMODE masks off the other flags,
        // so one such as O_CLOEXEC makes no difference.
        port.onOpen(ZlvNet::kVnicControlDevice, [](int flags) { return (flags & O_ACCMODE) == O_RDWR ? 0 : -1; });
        // The request argument points to the adapter number. It is recorded before the answer is
        // chosen, so a refused request shows up in `plugged` too.
        port.onRequest(ZlvNet::kVnicPlugRequest, [this, error](int, void* b) {
            plugged << *static_cast<int*>(b);
            return error ? ScriptedDevicePort::fail(error) : 0;
        });
        port.onRequest(ZlvNet::kVnicUnplugRequest, [this, error](int, void* b) {
            // Negated so that one list keeps both kinds in order: plug 5 and then unplug 5 gives
            // {5, -5}.
            plugged << -*static_cast<int*>(b);
            return error ? ScriptedDevicePort::fail(error) : 0;
        });
    }
};

TEST_F(VirtualAdapterTest, NoControlDevice)
{
    // The system port: this machine has no such driver.
    ASSERT_FALSE(QFile::exists(QLatin1String(ZlvNet::kVnicControlDevice)));
    // The open fails with ENOENT, which is the 2 at the end of both log lines.
    EXPECT_EQ(ZlvNet_Private::plugZlvAdapter(3), NetResult::NoDriver);
    EXPECT_TRUE(log.contains(QStringLiteral("[plugZlvAdapter]  Failed to open /dev/zlv_vnic driver with error 2")));
    EXPECT_EQ(ZlvNet_Private::unplugZlvAdapter(3), NetResult::NoDriver);
    EXPECT_TRUE(log.contains(QStringLiteral("[unplugZlvAdapter] Failed to open /dev/zlv_vnic driver with error 2")));
    ZlvNet::EthernetAdapter out;
    EXPECT_EQ(ZlvNet::installZlvAdapter(nullptr, QString(), 0x10000003, false, QString(), out), NetResult::NoDriver);
    EXPECT_EQ(ZlvNet::uninstallZlvAdapter(QString(), 3), NetResult::NoDriver);
}

TEST_F(VirtualAdapterTest, DriverRefusals)
{
    // EINVAL is 22, the number in the log lines below. The device itself opens, so the results are
    // Plug and Unplug and not NoDriver.
    scriptDriver(EINVAL);
    EXPECT_EQ(ZlvNet_Private::plugZlvAdapter(3), NetResult::Plug);
    EXPECT_TRUE(log.contains(QStringLiteral("[plugZlvAdapter]\tFailed to install ZlvAdapter 3 with error 22")));
    EXPECT_EQ(ZlvNet_Private::unplugZlvAdapter(3), NetResult::Unplug);
    EXPECT_TRUE(log.contains(QStringLiteral("[unplugZlvAdapter]\tFailed to uninstall ZlvAdapter 3 with error 22")));
    EXPECT_EQ(port.count(QStringLiteral("open /dev/zlv_vnic")), port.count(QStringLiteral("close")))
        << "the device is closed after each request";
}

TEST_F(VirtualAdapterTest, InstallPlugsEnablesAndFindsTheAdapter)
{
    scriptDriver();
    FakeIface down;
    // Broadcast (0x2) without the up bit (0x1): the interface starts down, and enabling it has to
    // write 0x2 | 0x1 = 0x3.
    down.flags = IFF_BROADCAST;
    // Any tag other than 0xFFFF would do: it shows whether the result copies the interface's tag.
    down.vlan = 7;
    scriptInterfaces({{"eth0", {}}, {"vnic5", down}, {"vnic5x", {}}});
    // vnic5x is listed before vnic5, so a search that compared only the beginning of the name
    // would stop at the wrong interface.
    writeNetDev({QStringLiteral("eth0"), QStringLiteral("vnic5x"), QStringLiteral("vnic5")});
    writeFile(QStringLiteral("/sys/class/net/eth0/zlv_vme"), "");

    ZlvNet::EthernetAdapter out;
    // The driver is asked for 5, the index without its 0x10000000 part, while out.index keeps the
    // full 0x10000005.
    EXPECT_EQ(ZlvNet::installZlvAdapter(nullptr, QString(), 0x10000005, false, QString(), out), NetResult::Ok);
    EXPECT_EQ(plugged, QList<int>{5});
    EXPECT_EQ(flagWrites, QStringList{QStringLiteral("vnic5=0x3")});
    EXPECT_EQ(out.name, QStringLiteral("vnic5"));
    EXPECT_EQ(out.index, 0x10000005);
    EXPECT_TRUE(out.enabled);
    EXPECT_TRUE(out.isPlatformAdapter);
    EXPECT_EQ(out.vlanTag, 0xFFFF) << "not the interface's tag";

    // Only "vnic" and a number: not the zlv_vme interface, not vnic5x.
    ZlvNet::EthernetAdapterList adapters;
    ASSERT_EQ(ZlvNet::makeZlvAdaptersList(adapters), NetResult::Ok);
    ASSERT_EQ(adapters.size(), 1);
    EXPECT_EQ(adapters[0].name, QStringLiteral("vnic5"));

    // The name matches no scripted interface and adapter 5 is still unplugged: the number alone
    // selects it.
    EXPECT_EQ(ZlvNet::uninstallZlvAdapter(QStringLiteral("ignored"), 0x10000005), NetResult::Ok);
    EXPECT_EQ(plugged, (QList<int>{5, -5}));

    // Plugged, but no interface appeared.
    EXPECT_EQ(ZlvNet::installZlvAdapter(nullptr, QString(), 6, false, QString(), out), NetResult::NoSuchAdapter);
    // The driver accepted number 6; the search that follows found no vnic6, and install hands on
    // the result of that search.
    EXPECT_TRUE(log.contains(QStringLiteral("[ZlvNet]\tinstallZlvAdapter: findZlvAdapter() failed with 0x80000016")));
}

TEST_F(VirtualAdapterTest, InstallAndSearchSayWhatFailed)
{
    scriptDriver();
    FakeIface down;
    down.flags = IFF_BROADCAST;
    scriptInterfaces({{"vnic5", down}});
    writeNetDev({QStringLiteral("vnic5")});
    // EPERM is 1, the number that ends the setIfFlags() log line.
    port.onRequest(SIOCSIFFLAGS, [](int, void*) { return ScriptedDevicePort::fail(EPERM); });

    // Plugged, but it cannot be brought up: not installed as if it worked.
    ZlvNet::EthernetAdapter out;
    EXPECT_EQ(ZlvNet::installZlvAdapter(nullptr, QString(), 5, false, QString(), out), NetResult::Configure);
    // There is no -5 in the list: a failed enable does not unplug the adapter again.
    EXPECT_EQ(plugged, QList<int>{5});
    EXPECT_TRUE(log.contains(QStringLiteral("[ZlvNet] Error enabling adapter: setIfFlags(): 1")));

    // The interface list cannot be built: the search says so, not that the adapter is missing.
    QFile::remove(rootPath(QStringLiteral("/proc/net/dev")));
    // The search depends on the list read from /proc/net/dev, so without that file it cannot tell
    // whether vnic5 exists.
    EXPECT_EQ(ZlvNet_Private::findZlvAdapter(5, out), NetResult::Scan);
}

TEST_F(VirtualAdapterTest, EnableAndDisable)
{
    FakeIface down;
    down.flags = IFF_BROADCAST;
    scriptInterfaces({{"vnic1", {}}, {"vnic2", down}});
    writeNetDev({QStringLiteral("vnic1"), QStringLiteral("vnic2")});

    EXPECT_EQ(ZlvNet::enableZlvAdapter(1, false), NetResult::Ok);
    EXPECT_EQ(ZlvNet::enableZlvAdapter(2, false), NetResult::Ok) << "already down: written unchanged";
    EXPECT_EQ(ZlvNet::enableZlvAdapter(2, true), NetResult::Ok);
    // Only the up bit changes and broadcast stays: vnic1 is written as 0x2, vnic2 first as 0x2 and
    // then as 0x3.
    EXPECT_EQ(flagWrites, (QStringList{"vnic1=0x2", "vnic2=0x2", "vnic2=0x3"}));

    // No vnic9 is scripted. The log names the adapter by its plain number, 9, not by the index
    // passed in.
    EXPECT_EQ(ZlvNet::enableZlvAdapter(0x10000009, true), NetResult::NotInstalled);
    EXPECT_TRUE(log.contains(QStringLiteral("[ZlvNet] Error enabling adapter: Adapter 9 is not installed")));

    port.onRequest(SIOCSIFFLAGS, [](int, void*) { return ScriptedDevicePort::fail(EPERM); });
    // Called directly, a refused flag change is System; installZlvAdapter reports the same refusal
    // as Configure.
    EXPECT_EQ(ZlvNet::enableZlvAdapter(1, true), NetResult::System);
    EXPECT_TRUE(log.contains(QStringLiteral("[ZlvNet] Error enabling adapter: setIfFlags(): 1")));

    // Removed last, because the calls above find their adapters through this file.
    QFile::remove(rootPath(QStringLiteral("/proc/net/dev")));
    EXPECT_EQ(ZlvNet::enableZlvAdapter(1, true), NetResult::Scan);
    EXPECT_TRUE(log.contains(QStringLiteral("[ZlvNet]  makeEthIfacesList returned error: 2")));
}

TEST_F(VirtualAdapterTest, ContainerHostLeavesAdaptersAlone)
{
    scriptDriver();
    // With this file present both calls give Ok without opening the control device, although
    // scriptDriver would have answered them.
    writeFile(QStringLiteral("/proc/qx/vmth"), "");
    ZlvNet::EthernetAdapter out;
    // A preset name shows whether install writes to `out`. It does not, so Ok on such a host does
    // not mean that `out` describes an adapter.
    out.name = QStringLiteral("untouched");
    EXPECT_EQ(ZlvNet::installZlvAdapter(nullptr, QString(), 3, false, QString(), out), NetResult::Ok);
    EXPECT_EQ(ZlvNet::uninstallZlvAdapter(QString(), 3), NetResult::Ok);
    EXPECT_EQ(out.name, QStringLiteral("untouched"));
    EXPECT_TRUE(plugged.isEmpty());
    EXPECT_EQ(port.count(QStringLiteral("open /dev/zlv_vnic")), 0);
}
