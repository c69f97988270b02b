/*
 * Changes the host's IPv4 ARP table through ioctl requests and announces addresses by running an
 * external tool. The QString functions turn the hardware address into six bytes and pass it to
 * arp_add or arp_del_by_hwaddr, which build their requests with fillArpRequest and send them on a
 * short-lived datagram socket. Deletion has no IP address to start from, so it first reads the
 * kernel's table to find the entries to remove. No state is kept between calls.
 */
#include "hostinfo/netconfig/ArpEntries.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "hostinfo/deviceport/DevicePort.h"
#include "hostinfo/netconfig/BindableAdapters.h"
#include "hostinfo/netconfig/InterfaceRequest.h"
#include "hostinfo/netconfig/NetResult.h"
#include "hostinfo/netconfig/ProcFile.h"

#include <QFile>
#include <QProcess>

#include <arpa/inet.h>

using namespace ZlvNet_Private;

namespace {

// The path as seen on the host: updateArp runs it through hostFilePath, while the log messages
// show it in this plain form.
const char kArpTool[] = "/usr/sbin/zlv_arpsend";
const int kArpToolTimeoutMs = 5000;

// "00:1c:42:0a:0b:0c" as the kernel prints it: two hex digits at offsets 0, 3, ... 15.
bool parseTableAddress(const char* text, unsigned char* mac)
{
    // Six pairs and five separators make 17 characters, so nothing past them is looked at. The
    // last pair starts at 15 and needs the full 17; a shorter text fails before its missing digits
    // are read.
    const size_t length = strnlen(text, 17);
    for (int i = 0; i < 6; ++i) {
        const size_t at = size_t(i) * 3;
        if (at + 2 > length || !isxdigit((unsigned char)text[at]) || !isxdigit((unsigned char)text[at + 1]))
            return false;
        const char pair[3] = {text[at], text[at + 1], 0};
        mac[i] = (unsigned char)strtoul(pair, nullptr, 16);
    }
    return true;
}

// Sends the request with the flags the table showed, and repeats it with the published flag added
// if the kernel answers that there is no such entry. The request's own flags are overwritten.
int deleteEntry(arpreq& request, int flags)
{
    const DeviceFd sock = DeviceFd::socket(AF_INET, SOCK_DGRAM);
    if (!sock.isValid()) {
        log_release("", ZLV_NET_LOG, 0, "arp_del socket: %m");
        return -1;
    }
    request.arp_flags = flags;
    int rc = sock.ioctl(SIOCDARP, &request);
    // A published (proxy) entry is only found with the published flag.
    if (rc != 0 && errno == ENXIO) {
        request.arp_flags = flags | ATF_PUBL;
        rc = sock.ioctl(SIOCDARP, &request);
    }
    if (rc != 0)
        log_release("", ZLV_NET_LOG, 0, "SIOCDARP : %m");
    return rc;
}

} // namespace

int ZlvNet_Private::fillArpRequest(const char* ip, const char* dev, const unsigned char* hwaddr, arpreq* request)
{
    // A colon marks an IPv6 text, which an ARP request cannot carry.
    if (strchr(ip, ':'))
        return -1;
    in_addr address;
    if (inet_aton(ip, &address) == 0) {
        ZLV_LOG(0, ZLV_NET_LOG, "invalid ip address %s", ip);
        return -1;
    }
    // A name the request cannot hold whole would be cut into another interface's name.
    if (dev && !fitsInterfaceName(QByteArray(dev))) {
        ZLV_LOG(0, ZLV_NET_LOG, "invalid device name %s", dev);
        return -1;
    }
    // The request is written only after all the checks, so a failure leaves it untouched. Zeroing
    // it also supplies the terminating zero of the device name copied below.
    memset(request, 0, sizeof(*request));
    sockaddr_in* protocol = reinterpret_cast<sockaddr_in*>(&request->arp_pa);
    protocol->sin_family = AF_INET;
    protocol->sin_addr = address;
    if (dev)
        memcpy(request->arp_dev, dev, strlen(dev)); // fits, with room for the zero (checked above)
    if (hwaddr)
        memcpy(request->arp_ha.sa_data, hwaddr, 6);
    return 0;
}

int arp_add(const char* ip, const char* dev, unsigned char* hwaddr)
{
    arpreq request;
    const int filled = fillArpRequest(ip, dev, hwaddr, &request);
    if (filled != 0)
        return filled;
    const DeviceFd sock = DeviceFd::socket(AF_INET, SOCK_DGRAM);
    if (!sock.isValid()) {
        log_release("", ZLV_NET_LOG, 0, "arp_add socket : %m");
        return -1;
    }
    // Complete means the hardware address is known, and permanent keeps the kernel from ageing the
    // entry out.
    request.arp_flags = ATF_COM | ATF_PERM;
    const int rc = sock.ioctl(SIOCSARP, &request);
    if (rc != 0)
        log_release("", ZLV_NET_LOG, 0, "SIOCSARP : %m");
    return rc;
}

int arp_del_by_hwaddr(const char* dev, unsigned char* hwaddr)
{
    ProcFile table("/proc/net/arp");
    if (!table.isOpen()) {
        log_release("", ZLV_NET_LOG, 0, "open/proc/net/arp : %m");
        return -1;
    }
    // Stays 0 when no entry matches, so deleting something that is not in the table counts as
    // success.
    int result = 0;
    char line[256];
    while (table.readLine(line, sizeof(line))) {
        char ip[100], hwText[100], device[17];
        unsigned type = 0, flags = 0;
        if (sscanf(line, "%99s 0x%x 0x%x %99s %*s %16s\n", ip, &type, &flags, hwText, device) < 5)
            continue;
        unsigned char mac[6];
        if (!parseTableAddress(hwText, mac) || memcmp(mac, hwaddr, 6) != 0 || strncmp(device, dev, 16) != 0)
            continue;
        arpreq request;
        result = fillArpRequest(ip, device, mac, &request);
        if (result != 0)
            continue;
        // The loop goes on after a match, because one hardware address can have several IP
        // addresses on the same device.
        result = deleteEntry(request, int(flags));
    }
    return result;
}

NetResult ZlvNet::addArp(const QString& ip, const QString& devName, const QString& hwaddr)
{
    unsigned char mac[6];
    if (!stringToEthAddress(hwaddr, mac))
        return NetResult::Failed;
    ZLV_LOG(3, ZLV_NET_LOG, "addArp ip=%s devName=%s hwaddr=%s", ip.toUtf8().constData(),
            devName.toUtf8().constData(), hwaddr.toUtf8().constData());
    if (arp_add(ip.toUtf8().constData(), devName.toUtf8().constData(), mac) != 0)
        return NetResult::Failed;
    return NetResult::Ok;
}

NetResult ZlvNet::delArp(const QString&, const QString& devName, const QString& hwaddr)
{
    // Comparing bytes rather than text lets an address written with dashes, or without separators,
    // match the colon form in the table.
    unsigned char mac[6];
    if (!stringToEthAddress(hwaddr, mac))
        return NetResult::Failed;
    ZLV_LOG(3, ZLV_NET_LOG, "delArp devName=%s hwaddr=%s", devName.toUtf8().constData(),
            hwaddr.toUtf8().constData());
    if (arp_del_by_hwaddr(devName.toUtf8().constData(), mac) != 0)
        return NetResult::Failed;
    return NetResult::Ok;
}

bool ZlvNet::updateArp(const QString& ip, const QString& hwaddr, const QString& ifname)
{
    const QString tool = QFile::decodeName(hostFilePath(kArpTool));
    // The arguments go to the tool as a list without a shell, so they need no quoting; the joined
    // text further down is for the log.
    QStringList arguments{QStringLiteral("-U"), QStringLiteral("-w1"), QStringLiteral("-c1")};
    // Without a hardware address both options are left out together.
    if (!hwaddr.isEmpty())
        arguments << QStringLiteral("-S") << hwaddr << QStringLiteral("-s") << hwaddr;
    arguments << QStringLiteral("-e") << ip << QStringLiteral("-i") << ip << ifname;
    const QByteArray joined = arguments.join(QLatin1Char(' ')).toUtf8();
    ZLV_LOG(2, ZLV_NET_LOG, "%s %s", kArpTool, joined.constData());

    QProcess process;
    process.start(tool, arguments);
    // A tool that could not be started also ends up here, since the wait reports false for that
    // too.
    if (!process.waitForFinished(kArpToolTimeoutMs)) {
        ZLV_LOG(0, ZLV_NET_LOG, "%s tool not responding. Terminate it now.", kArpTool);
        process.kill();
        // Waits again so that the killed process is collected before the QProcess object is
        // destroyed.
        process.waitForFinished(kArpToolTimeoutMs);
        return true;
    }
    // An exit code has a meaning only after a normal exit, so a crash is turned into -1 and
    // handled as a failure.
    const int exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (exitCode == 0)
        return false;
    ZLV_LOG(0, ZLV_NET_LOG, "%s utility failed: %s %s [%d]\nout=%s\nerr=%s", kArpTool, kArpTool, joined.constData(),
            exitCode, process.readAllStandardOutput().constData(), process.readAllStandardError().constData());
    return true;
}
