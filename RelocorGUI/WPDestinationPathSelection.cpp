// The destination page keeps the user's disk, layout and volume selection, and whether a virtual
// machine is to be made, across a new reading of the source computer: saved before the library
// reads it again, applied again once the reading succeeded and the disks are still the same.

#include "RelocorGUI/WPDestinationPath.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/SourceSysCfg.h"

namespace {

const char kLog[] = "RelocorWizardModel";

// Disk layouts of these types carry a selection of their own.
bool isSelectableLayout(ZLV_UINT32 type)
{
    return type == 1 || type == 2;
}

ZLV_UINT32 layoutType(ZRV_HANDLE hLayout)
{
    return GetVal(ZlvZRVSysCfgVolume_GetType, hLayout, 0);
}

quint8 selectionOf(ZRV_HANDLE hItem)
{
    return quint8(GetVal(ZlvZRVSysCfgItem_GetSelection, hItem, 0));
}

ZLV_UINT32 itemCount(ZRV_HANDLE hList)
{
    return GetVal(ZlvZRVHndlList_GetItemsCount, hList, 0);
}

} // namespace

// The three savers run independently: one that fails returns by itself and does not keep the
// others from storing their part.
void CWPDestinationPath::SaveSelection()
{
    SaveDiskList();
    SaveVolumeList();
    SaveBootableVmFlag();
}

// Returns true when both lists were accepted. The lists are applied to the handles the library
// gives now, since none is kept from the time of saving.
bool CWPDestinationPath::RestoreSelection()
{
    // The order matters: volumes are touched only after SyncronizeDiskList has accepted the disks,
    // because the volume list itself carries nothing that identifies a volume. The virtual machine
    // flag below does not depend on either list, so it is written back even when this is false.
    const bool applied = SyncronizeDiskList() && SyncronizeVolumeList();
    syncBootableVmFlag();
    return applied;
}

ZRV_HANDLE CWPDestinationPath::GetDiskList()
{
    return SourceSysCfg::GetDiskList(getZRLogic());
}

ZRV_HANDLE CWPDestinationPath::GetVolumeList()
{
    return SourceSysCfg::GetVolumeList(getZRLogic());
}

// Walks disks and their layouts and records, for a disk, its number, size and selection. Number
// and size serve later to recognise the disk, the selections to put the user's choice back.
void CWPDestinationPath::SaveDiskList()
{
    ZrvHandleWrap hDiskList;
    hDiskList.GetHandle() = GetDiskList();
    if (!hDiskList) {
        ZLV_LOG(L_FATAL, kLog, "can't save disk list");
        return;
    }
    // The snapshot is built in a local list and assigned to m_savedDisks at the very end. Any
    // early return, on a missing disk or layout handle, therefore leaves the previous snapshot
    // whole instead of a half-filled one.
    QList<DiskDesc> disks;
    const ZLV_UINT32 count = itemCount(hDiskList);
    for (ZLV_UINT32 i = 0; i < count; ++i) {
        ZrvHandleWrap hDisk;
        if (!SourceSysCfg::GetItem(hDiskList, i, hDisk, "disk handle"))
            return;
        ZrvHandleWrap hLayoutList;
        if (!SourceSysCfg::GetLayoutList(hDisk, hLayoutList))
            return;
        DiskDesc disk;
        disk.number = GetVal(ZlvZRVSysCfgDisk_GetNumber, hDisk, 0);
        disk.capacity = GetVal(ZlvZRVSysCfgDisk_GetSize, hDisk, 0);
        disk.uSelection = selectionOf(hDisk);
        const ZLV_UINT32 layouts = itemCount(hLayoutList);
        for (ZLV_UINT32 k = 0; k < layouts; ++k) {
            ZrvHandleWrap hLayout;
            if (!SourceSysCfg::GetItem(hLayoutList, k, hLayout, "disk layout handle"))
                return;
            if (isSelectableLayout(layoutType(hLayout)))
                disk.layouts.append(LayoutDesc{selectionOf(hLayout)});
        }
        disks.append(disk);
    }
    m_savedDisks = disks;
}

// Works like SaveDiskList, with a local list that replaces m_savedVolumes once all volumes were
// read. What is stored for a volume is its selection alone, so its place in the list is what ties
// it to a volume later.
void CWPDestinationPath::SaveVolumeList()
{
    ZrvHandleWrap hVolList;
    hVolList.GetHandle() = GetVolumeList();
    if (!hVolList) {
        ZLV_LOG(L_FATAL, kLog, "can't save volume list");
        return;
    }
    QList<VolDesc> volumes;
    const ZLV_UINT32 count = itemCount(hVolList);
    for (ZLV_UINT32 i = 0; i < count; ++i) {
        ZrvHandleWrap hVol;
        if (!SourceSysCfg::GetItem(hVolList, i, hVol, "volume handle"))
            return;
        volumes.append(VolDesc{selectionOf(hVol)});
    }
    m_savedVolumes = volumes;
}

void CWPDestinationPath::SaveBootableVmFlag()
{
    m_SavedBootableVmFlag = GetVal(ZlvZRVMigration_IsVmMustCreated, getZRLogic()->GetMigrationHandle(), true);
}

// Matches disks by position and then checks number and size, so the same disks in another order
// are refused too. Checking and applying happen in one pass: if disk 2 differs, disks 0 and 1 have
// already been given their saved layout selections when this returns false.
bool CWPDestinationPath::SyncronizeDiskList()
{
    ZrvHandleWrap hDiskList;
    hDiskList.GetHandle() = GetDiskList();
    if (!hDiskList) {
        ZLV_LOG(L_FATAL, kLog, "sync failed: no disks");
        return false;
    }
    const ZLV_UINT32 count = itemCount(hDiskList);
    // Besides detecting an added or removed disk, equal counts keep at(i) below inside
    // m_savedDisks. With nothing saved yet, a computer with one disk fails here as 1 against 0.
    if (count != ZLV_UINT32(m_savedDisks.size())) {
        ZLV_LOG(L_FATAL, kLog, "syncronize disk list error: disk list changed");
        return false;
    }
    for (ZLV_UINT32 i = 0; i < count; ++i) {
        const DiskDesc& oldDiskDesc = m_savedDisks.at(int(i));
        ZrvHandleWrap hDisk;
        if (!SourceSysCfg::GetItem(hDiskList, i, hDisk, "disk handle"))
            return false;
        if (GetVal(ZlvZRVSysCfgDisk_GetNumber, hDisk, 0) != oldDiskDesc.number) {
            ZLV_LOG(L_FATAL, kLog, "sync failed: disk number differs at index %u", i);
            return false;
        }
        if (GetVal(ZlvZRVSysCfgDisk_GetSize, hDisk, 0) != oldDiskDesc.capacity) {
            ZLV_LOG(L_FATAL, kLog, "sync failed: disk %llu capacity was changed",
                    static_cast<unsigned long long>(oldDiskDesc.capacity));
            return false;
        }
        const bool synced = SyncLayouts(oldDiskDesc, hDisk);
        ZLV_LOG(L_DEBUG, kLog, "Sync layouts %s", synced ? "succeeded" : "failed");
        // The new selection is read after SyncLayouts, so the log shows the disk's state with its
        // layouts already handled. No call here sets the selection of the disk itself.
        ZLV_LOG(L_DEBUG, kLog, "Sync disk[%u]: old selection 0x%08x, new selection 0x%08x", i,
                unsigned(oldDiskDesc.uSelection), unsigned(selectionOf(hDisk)));
        ZLV_LOG(L_INFO, kLog, "sync disk %u - selection %u", oldDiskDesc.number, unsigned(oldDiskDesc.uSelection));
    }
    return true;
}

bool CWPDestinationPath::SyncLayouts(const DiskDesc& oldDiskDesc, ZRV_HANDLE hDisk)
{
    ZrvHandleWrap hLayoutList;
    if (!SourceSysCfg::GetLayoutList(hDisk, hLayoutList))
        return false;
    const ZLV_UINT32 count = itemCount(hLayoutList);
    if (count != ZLV_UINT32(oldDiskDesc.layouts.size())) {
        ZLV_LOG(L_FATAL, kLog, "sync failed: layouts differs for disk %d", int(oldDiskDesc.number));
        return false;
    }
    for (ZLV_UINT32 i = 0; i < count; ++i) {
        ZrvHandleWrap hLayout;
        if (!SourceSysCfg::GetItem(hLayoutList, i, hLayout, "disk layout handle"))
            return false;
        if (!isSelectableLayout(layoutType(hLayout)))
            continue;
        const LayoutDesc& oldLayoutDesc = oldDiskDesc.layouts.at(int(i));
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfgItem_SetSelected,
                                (hLayout, TO_ZLV_BOOL(ZLV_TERNARY_TRUE == oldLayoutDesc.uSelection)));
        ZLV_LOG(L_INFO, kLog, "sync disk %u, layout %u - selection %u", oldDiskDesc.number, i,
                unsigned(oldLayoutDesc.uSelection));
    }
    return true;
}

// Volumes are paired with the saved ones by index, with the count as the check made here. It
// counts on the disk comparison that RestoreSelection runs first.
bool CWPDestinationPath::SyncronizeVolumeList()
{
    ZrvHandleWrap hVolList;
    hVolList.GetHandle() = GetVolumeList();
    if (!hVolList) {
        ZLV_LOG(L_FATAL, kLog, "sync failed: no volumes");
        return false;
    }
    const ZLV_UINT32 count = itemCount(hVolList);
    if (count != ZLV_UINT32(m_savedVolumes.size())) {
        ZLV_LOG(L_FATAL, kLog, "syncronize volumes list error: volumes list changed");
        return false;
    }
    for (ZLV_UINT32 i = 0; i < count; ++i) {
        ZrvHandleWrap hVol;
        if (!SourceSysCfg::GetItem(hVolList, i, hVol, "volume handle"))
            return false;
        const VolDesc& oldVolDesc = m_savedVolumes.at(int(i));
        // A saved selection can hold more than yes and no, while the setter takes a plain boolean.
        // Anything other than ZLV_TERNARY_TRUE is therefore applied as not selected.
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfgItem_SetSelected, (hVol, TO_ZLV_BOOL(ZLV_TERNARY_TRUE == oldVolDesc.uSelection)));
        ZLV_LOG(L_INFO, kLog, "sync volume %u - selection %u", i, unsigned(oldVolDesc.uSelection));
    }
    return true;
}

// The library is read through "VM must be created" and written through "migrate as data", which is
// the opposite, hence the negation: a saved true is written as false.
void CWPDestinationPath::syncBootableVmFlag()
{
    ZrvHandleWrap hMigration = getZRLogic()->GetMigrationHandle();
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetMigrateAsData, ( hMigration, !m_SavedBootableVmFlag ));
}
