/*
 * Turns a list of disk readers into the disk API's virtual computer. Each reader gets a record
 * with an adapter around it, a disk number and a BIOS drive number, while the device path, name
 * and interface type are the same for all. The readers then move into the provider, and the record
 * array goes to the API, which returns the computer or fills an error object.
 */
#include "agent/core/xen/BlockDeviceProvider.h"

#include <QtGlobal>

#include <string.h>

#include "agent/core/xen/DiskImageReader.h"
#include "common/ErrStatus.h"
#include "common/Logger.h"

namespace {

const char kLog[] = "AgentCore";
const char kDiskName[] = "Other vendor Virtual Disk";
const char kDevicePath[] = "/Dev/OtherVendorVirtDisk";
constexpr uint32_t kInterfaceType = 3;
constexpr uint32_t kFirstBiosDrive = 0x80;

}   // namespace

CBlockDeviceProvider::CBlockDeviceProvider() = default;

CBlockDeviceProvider::~CBlockDeviceProvider() = default;

void CBlockDeviceProvider::readParameters(const ReaderList& readers)
{
    ZLV_LOG(3, kLog, "Read disk image parameters");
    // Sized once before the loop, so the records stay in place while they are filled.
    m_disks.assign(readers.size(), Zolvane::Kestrune::VirtualDiskParameters{});
    m_nDiskCount = qint16(readers.size());
    const QString devicePath = QString::fromLatin1(kDevicePath);
    for (size_t i = 0; i < readers.size(); ++i) {
        Zolvane::Kestrune::VirtualDiskParameters& disk = m_disks[i];
        memset(&disk, 0, sizeof disk);
        // The adapter borrows the reader by plain pointer; the disk API frees the adapter through
        // Release, not this class.
        disk.reader = new DiskImageFile::CAbstractDiskImageReader(readers[i].get());
        // Disk numbers count from 1 and BIOS drives from 0x80: the second reader (i = 1) becomes
        // disk 2, drive 0x81.
        disk.diskNumber = uint32_t(i + 1);
        disk.interfaceType = kInterfaceType;
        disk.biosDriveNumber = uint32_t(i) + kFirstBiosDrive;
        // The zero fill ends both texts.
        memcpy(disk.devicePath, devicePath.utf16(),
               qMin<size_t>(devicePath.size(), sizeof disk.devicePath / sizeof disk.devicePath[0]) * 2);
        strncpy(disk.name, kDiskName, sizeof disk.name);
        ZLV_LOG(2, kLog, "Fill virtual disk parameters disk=0x%x iface=0x%x (%s)", unsigned(i), kInterfaceType,
                "not scsi");
        ZLV_LOG(2, kLog, "Device %s - %s", kDevicePath, kDiskName);
    }
}

void CBlockDeviceProvider::createIComputer(ReaderList readers)
{
    try {
        // Must run before the move below, which leaves null pointers in the list. Moving a
        // unique_ptr does not move its reader, so the adapters' pointers stay valid.
        readParameters(readers);
        // A computer built before still reads through its readers: they all go with the provider.
        for (auto& reader : readers)
            m_readers.push_back(std::move(reader));
        ZLV_LOG(3, kLog, "============Creating Virt computer");
        Zolvane::Kestrune::CWrapError error(Global::ErrorSuccess);
        m_pComputer = Zolvane::Kestrune::GetVirtualComputer(m_disks.data(), unsigned(m_disks.size()), error);
        if (!m_pComputer) {
            qWarning("Error: GetCode(%u), GetLocalCode(%u), GetModule(%d)", error.GetCode(), error.GetLocalCode(),
                     error.GetModule());
            ZLV_LOG(2, kLog, "RL00048.23:\t%u;\t%u;\t%d", error.GetCode(), error.GetLocalCode(), error.GetModule());
            throw err_status_t(Global::ErrNoXenVirtualComputer);
        }
    } catch (...) {
        // Also catches the status thrown just above; the rethrow passes it on with its type
        // unchanged.
        qWarning("CBlockDeviceComputer::createIComputer: catch(...)");
        throw;
    }
}
