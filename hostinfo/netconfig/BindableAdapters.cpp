/*
 * Builds the list of host adapters from a scan of the interfaces, picks default adapters from it,
 * and converts hardware addresses between text and bytes. The default bridged adapter is found in
 * a second, fresh scan and then looked up in the caller's list, so the two may differ if
 * interfaces changed in between. The text helpers rest on one tolerant parser, stringToEthAddress,
 * and one formatter, macText.
 */
#include "hostinfo/netconfig/BindableAdapters.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "common/Uuid.h"
#include "hostinfo/netconfig/HostInterfaces.h"
#include "hostinfo/netconfig/InterfaceRequest.h"
#include "hostinfo/netconfig/NetResult.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

namespace ZlvNet {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Characters beyond ASCII are refused before the conversion to char, which keeps toupper away from
// negative values.
int hexValue(QChar c)
{
    if (c.unicode() > 0x7F)
        return -1;
    const char a = char(toupper(c.toLatin1()));
    if (a >= '0' && a <= '9')
        return a - '0';
    if (a >= 'A' && a <= 'F')
        return a - 'A' + 10;
    return -1;
}

// Each byte gives its high digit and then its low one: 0x1C becomes "1" and "C". The separator
// goes before each byte but the first, so none trails.
QString macText(const unsigned char* mac, const char* separator)
{
    QString out;
    for (int i = 0; i < 6; ++i) {
        if (i > 0)
            out += QLatin1String(separator);
        out += QLatin1Char(kHexDigits[mac[i] >> 4]);
        out += QLatin1Char(kHexDigits[mac[i] & 0x0F]);
    }
    return out;
}

} // namespace

NetResult makeBindableAdapterList(EthernetAdapterList& adapters, bool upOnly, bool withAddressOnly)
{
    // Emptied before the scan, so a failed scan leaves an empty list and not the previous one.
    adapters.clear();
    std::list<EthIface> ifaces;
    if (!ZlvNet_Private::scanEthIfaces(ifaces, upOnly, withAddressOnly))
        return NetResult::Scan;
    for (const EthIface& iface : ifaces) {
        EthernetAdapter a;
        a.name = a.systemName = iface.name;
        a.index = iface.index;
        // Either index flag marks a platform adapter. The name prefix is a second sign, and it is
        // the one getVirtAdapterName puts on its names.
        a.isPlatformAdapter = (iface.index & (kVnicIndexFlag | kVmIfaceIndexFlag)) ||
                              iface.name.startsWith(QLatin1String("vme"));
        a.vlanTag = iface.vlanTag;
        memcpy(a.mac, iface.mac, sizeof(a.mac));
        a.enabled = (iface.flags & ZlvNet_Private::kIfUp) != 0;
        adapters.append(a);
    }
    return NetResult::Ok;
}

NetResult getFirstAdapter(EthernetAdapterList& adapters, EthernetAdapterList::iterator& it)
{
    // List order decides between several candidates.
    for (auto entry = adapters.begin(); entry != adapters.end(); ++entry) {
        if (!(entry->index & kVnicIndexFlag) && entry->enabled) {
            it = entry;
            return NetResult::Ok;
        }
    }
    return NetResult::NoAdapter;
}

NetResult getDefaultBridgedAdapter(EthernetAdapterList& adapters, EthernetAdapterList::iterator& it)
{
    it = adapters.end();
    std::list<EthIface> ifaces;
    // Asks for interfaces that are up, with or without an address, whatever filters the caller's
    // list was built with.
    if (!ZlvNet_Private::scanEthIfaces(ifaces, true, false))
        return NetResult::Scan;
    std::list<EthIface>::const_iterator routed;
    const NetResult rc = ZlvNetInternal::getDefaultBridgedAdapter(ifaces, routed);
    if (failed(rc)) {
        ZLV_LOG(0, ZLV_NET_LOG, "getDefaultBridgedAdapter() failed with 0x%x", toZlvResult(rc));
        return rc;
    }
    for (auto entry = adapters.begin(); entry != adapters.end(); ++entry) {
        // `routed` points into the local scan and cannot be returned, so its adapter is found
        // again by hardware address and VLAN tag together.
        if (entry->vlanTag == routed->vlanTag && memcmp(entry->mac, routed->mac, sizeof(entry->mac)) == 0) {
            it = entry;
            return NetResult::Ok;
        }
    }
    ZLV_LOG(0, ZLV_NET_LOG,
            "Internal error: getDefaultBridgedAdapter():Passed list of adapters doesn't contain adaptersList.");
    return NetResult::Unexpected;
}

QString ethAddressToString(const unsigned char* mac)
{
    return macText(mac, ":");
}

QString ethAddressToZlvString(const unsigned char* mac)
{
    return macText(mac, "");
}

bool stringToEthAddress(const QString& text, unsigned char* mac)
{
    memset(mac, 0, 6);
    int pos = 0;
    for (int byte = 0; byte < 6; ++byte) {
        // A missing character counts as a bad digit, so short text fails without reading past its
        // end. A single-digit byte fails as well: in "0:1c" the colon is taken as the low digit.
        const int high = pos < text.size() ? hexValue(text.at(pos)) : -1;
        const int low = pos + 1 < text.size() ? hexValue(text.at(pos + 1)) : -1;
        if (high < 0 || low < 0)
            return false;
        mac[byte] = (unsigned char)(high * 16 + low);
        pos += 2;
        // One separator at most is skipped, and none after the sixth byte, so "00-1c-42-0a-0b-0c"
        // and "001c420a0b0c" give the same bytes.
        if (byte < 5 && pos < text.size() && (text.at(pos) == QLatin1Char('-') || text.at(pos) == QLatin1Char(':')))
            ++pos;
    }
    return true;
}

bool isEqualEthAddress(const QString& a, const QString& b)
{
    unsigned char first[6], second[6];
    // Two texts that do not parse are no address at all, not the same one.
    if (!stringToEthAddress(a, first) || !stringToEthAddress(b, second))
        return false;
    return memcmp(first, second, sizeof(first)) == 0;
}

bool convertMacAddress(QString& text)
{
    unsigned char mac[6];
    if (!stringToEthAddress(text, mac)) {
        ZLV_LOG(0, ZLV_NET_LOG, "ERROR: Wrong MAC Address: %s", text.toUtf8().constData());
        return false;
    }
    // Assigned only after a successful parse, which is what keeps the caller's text intact on
    // failure.
    text = ethAddressToString(mac).toLower();
    return true;
}

bool convertToZlvMacAddress(QString& text)
{
    unsigned char mac[6];
    if (!stringToEthAddress(text, mac)) {
        ZLV_LOG(0, ZLV_NET_LOG, "ERROR: Wrong MAC Address: %s", text.toUtf8().constData());
        return false;
    }
    text = ethAddressToZlvString(mac);
    return true;
}

QString getVirtAdapterName(const QString& vmUuid, int adapterNumber)
{
    return QString::asprintf("vme%08x.%d", Uuid::toQxid(vmUuid), adapterNumber);
}

quint8 getIPv6PrefixFromMask(const QIPv6Address* mask)
{
    int prefix = 0;
    for (int word = 0; word < 4; ++word) {
        // The bytes are joined with the first one highest, so the result does not depend on the
        // host's byte order.
        const quint32 bits = quint32(mask->c[word * 4]) << 24 | quint32(mask->c[word * 4 + 1]) << 16 |
                             quint32(mask->c[word * 4 + 2]) << 8 | quint32(mask->c[word * 4 + 3]);
        if (bits == 0xFFFFFFFFu) {
            prefix += 32;
            continue;
        }
        // Zero is excluded because __builtin_ctz is undefined for it. For a /48 mask the first
        // word adds 32, and the second, 0xFFFF0000, has 16 trailing zeros and adds 16. The ones
        // are taken to be contiguous, since just the lowest set bit is looked at.
        if (bits != 0)
            prefix += 32 - __builtin_ctz(bits);
        break;
    }
    return quint8(prefix);
}

int getMode()
{
    struct stat st;
    if (stat(hostFilePath("/proc/qx/vmth").constData(), &st) == 0)
        return 1;
    // A refused permission, for example, still gives 1.
    return errno == ENOENT ? 0 : 1;
}

void FakeInitCall()
{
}

} // namespace ZlvNet
