// The PCI section: the devices the hypervisor driver can hand to virtual machines, named from
// the built-in pci.ids tables.
#include "hostinfo/CDspHostInfo.h"
#include "hostinfo/CVtdSetup.h"
#include "hostinfo/PciIds.h"
#include "hostinfo/VmDrv.h"

#include "common/Logger.h"

#include <QRegularExpression>

#include <algorithm>
#include <string.h>
#include <vector>

namespace {

const char kTag[] = "zvsHostInfo";

// One device of the driver's list, in native byte order.
struct VtdPciEntry {
    // The asserted 20-byte size depends on the two unused areas, so a field taken out of them must
    // keep the offsets of the others.
    quint8 bus;
    quint8 slot;
    quint8 function;
    quint8 unused1;
    quint16 vendor;
    quint16 device;
    quint8 classCode;
    quint8 subclass;
    quint8 unused2[6];
    qint32 primary;    // not 0: the primary device (the boot display)
};
static_assert(sizeof(VtdPciEntry) == 20, "the driver's PCI list entry");

// The record size the driver is told; ours is wider on 64-bit hosts (see VmMainRequest).
const unsigned int kMainRequestSize = 28;
// The buffer grows by this much per try; 640 bytes hold 32 entries of 20 bytes.
const quint32 kListStep = 640;
// A driver that answers "too small" for ever would grow the buffer without end.
const quint32 kListLimit = 1024 * 1024;

const quint8 kClassNetwork = 2;
const quint8 kClassDisplay = 3;
const quint8 kClassMultimedia = 4;
const quint8 kSubclassAudio = 1;
const quint8 kSubclassHdAudio = 3;

const unsigned int kRefreshListPrimaryVideo = 1;

const char* const kSupportedVideoCards[] = {
    "nVidia Corporation Quadro FX 3800",
    "nVidia Corporation Quadro FX 4800",
    "nVidia Corporation Quadro FX 5800",
};

// Sets both the model's type and the word used when the tables do not know the device. Multimedia
// devices count as sound only with subclass 1 or 3; a video capture card, for instance, falls
// through to " Device" and PGD_PCI_OTHER.
_ZLV_GENERIC_PCI_DEVICE_CLASS modelClass(const VtdPciEntry& entry, const char** suffix)
{
    if (entry.classCode == kClassNetwork) {
        *suffix = " Network Card";
        return PGD_PCI_NETWORK;
    }
    if (entry.classCode == kClassDisplay) {
        *suffix = " Video Card";
        return PGD_PCI_DISPLAY;
    }
    if (entry.classCode == kClassMultimedia && (entry.subclass == kSubclassAudio || entry.subclass == kSubclassHdAudio)) {
        *suffix = " Sound Card";
        return PGD_PCI_SOUND;
    }
    *suffix = " Device";
    return PGD_PCI_OTHER;
}

// Pads with zeros to at least four lowercase digits: 0x8A becomes "008a".
QString hex4(quint32 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

const char* pciVendorName(quint32 vendor)
{
    const PciVendorName* end = pci_ven_ids + pci_ven_ids_count;
    // The binary search relies on the rows being sorted by vendor. It returns the first row not
    // below the key, which may be `end` or a higher vendor, so both are ruled out before the name
    // is read.
    const PciVendorName* row =
        std::lower_bound(pci_ven_ids, end, vendor, [](const PciVendorName& r, quint32 v) { return r.vendor < v; });
    return row != end && row->vendor == vendor ? row->name() : nullptr;
}

const char* pciDeviceName(quint32 vendor, quint32 device)
{
    const PciDeviceName* end = pci_ids + pci_ids_count;
    // Compares vendor first and device second, the same order the table must be sorted in; a
    // device number alone is not unique across vendors.
    const auto before = [](const PciDeviceName& r, const std::pair<quint32, quint32>& key) {
        return std::make_pair(r.vendor, r.device) < key;
    };
    const PciDeviceName* row = std::lower_bound(pci_ids, end, std::make_pair(vendor, device), before);
    return row != end && row->vendor == vendor && row->device == device ? row->name() : nullptr;
}

QString CDspHostInfo::CreatePCIFriendlyName(unsigned int vendor, unsigned int device)
{
    // An unlisted device gives a null pointer, which fromUtf8 turns into a null string.
    // GetGenericPciDeviceList detects that with isEmpty() and builds a name itself.
    return QString::fromUtf8(pciDeviceName(vendor, device));
}

// Sets the flag only on display devices; for other types it returns without touching it. The type
// and the name must already be set on the device.
void CDspHostInfo::GenericPciDeviceSupport(CHwGenericPciDevice* device)
{
    if (device->getType() != PGD_PCI_DISPLAY)
        return;
    // The list names carry the device's location, which the card names do not.
    static const QRegularExpression location(QStringLiteral(" \\(\\d+-\\d+-\\d+\\)$"));
    QString name = device->getDeviceName();
    // "nVidia Corporation Quadro FX 3800 (5-0-0)" is compared as "nVidia Corporation Quadro FX
    // 3800". The match is exact and case-sensitive, so a changed spelling in the name tables would
    // no longer find the card.
    name.remove(location);
    const auto supported = std::find_if(std::begin(kSupportedVideoCards), std::end(kSupportedVideoCards),
                                        [&](const char* card) { return name == QLatin1String(card); });
    device->setSupported(supported != std::end(kSupportedVideoCards));
}

void CDspHostInfo::GetGenericPciDeviceList()
{
    if (GetVtdStatus() != 1)
        return;

    std::vector<char> buffer;
    VmMainRequest request;
    // Asks again with a larger buffer until the list fits. The sizes run 640, 1280 and so on up to
    // 1048320, the last multiple of 640 within the limit.
    for (quint32 size = kListStep;; size += kListStep) {
        if (size > kListLimit) {
            log_release("", kTag, 0, "[HostInfo] PCI device list larger than %u bytes: not listed", kListLimit);
            return;
        }
        buffer.assign(size, 0);
        // Filled in again for each try, because assign() may move the buffer and the size has
        // changed.
        request = {IOCTL_VTD_ENUM_DEVICES, size, size, buffer.data(), 0, 0, -1};
        if (HypIoControl(HOST_IOCTL_VM_MAIN_REQUEST, &request, kMainRequestSize) != 0)
            return;
        if (request.status != kVmStatusBufferTooSmall)
            break;
    }

    // The length the driver reports is capped at the buffer's size, so the walk cannot read past
    // it. A partial record at the end is dropped: 50 bytes give the entries at 0 and 20, and the
    // last 10 bytes are ignored.
    const size_t length = std::min<size_t>(request.length, buffer.size());
    for (size_t offset = 0; offset + sizeof(VtdPciEntry) <= length; offset += sizeof(VtdPciEntry)) {
        VtdPciEntry entry;
        // Copied out because a byte buffer promises no alignment for the entry's wider fields.
        memcpy(&entry, buffer.data() + offset, sizeof entry);

        const char* suffix = nullptr;
        const _ZLV_GENERIC_PCI_DEVICE_CLASS type = modelClass(entry, &suffix);
        // Location in decimal, identifiers in hexadecimal: bus 5, slot 0, function 0, vendor
        // 0x10de, device 0x5ff give "5:0:0:10de.05ff".
        const QString id = QStringLiteral("%1:%2:%3:%4.%5")
                               .arg(entry.bus)
                               .arg(entry.slot)
                               .arg(entry.function)
                               .arg(hex4(entry.vendor), hex4(entry.device));
        QString name = CreatePCIFriendlyName(entry.vendor, entry.device);
        if (name.isEmpty()) {
            // With only the vendor known the name reads like "<vendor> Network Card 1234"; with
            // neither known, like "Unknown Vendor abcd Device 1234".
            const char* vendor = pciVendorName(entry.vendor);
            name = vendor ? QString::fromUtf8(vendor) : QStringLiteral("Unknown Vendor ") + hex4(entry.vendor);
            name += QLatin1String(suffix) + ' ' + hex4(entry.device);
        }
        // Tells two equal cards apart. GenericPciDeviceSupport strips this exact form again, so
        // the two must change together.
        name += QStringLiteral(" (%1-%2-%3)").arg(entry.bus).arg(entry.slot).arg(entry.function);

        // The primary display stays with the host unless the caller asks for it.
        if (entry.primary && type == PGD_PCI_DISPLAY && !(m_nRefreshFlags & kRefreshListPrimaryVideo))
            continue;
        auto* device = new CHwGenericPciDevice;
        device->setDeviceName(name);
        device->setDeviceId(id);
        device->setType(type);
        device->setPrimary(entry.primary != 0);
        // Reads the type and the name back from the device, so it has to follow setDeviceName and
        // setType.
        GenericPciDeviceSupport(device);
        device->setVtdPrehook(CVtdSetup::isDevPrehook(entry.bus, entry.slot, entry.function));
        m_pHostHwInfo->addGenericPciDevice(device);
    }
}
