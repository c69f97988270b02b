#pragma once
// The source computer's system configuration as the destination page and the volume selection
// read it: its disk and volume lists, and the first item of a list that answers a question.

#include "RelocorGUI/ZRVCallUtils.h"

class CRelocorWizardLogic;

namespace SourceSysCfg {

// The lists of the source computer of the logic's agent; the caller owns the reference, 0 when
// the library gave none.
ZRV_HANDLE GetDiskList(CRelocorWizardLogic* logic);
ZRV_HANDLE GetVolumeList(CRelocorWizardLogic* logic);

// Item `index` of the list into `item`; a failure logs "Error : Unable to get <what>. error 0x%X"
// and gives false.
bool GetItem(ZRV_HANDLE hList, ZLV_UINT32 index, ZrvHandleWrap& item, const char* what);
// The disk's layout list into `list`; a failure logs "Error : Unable to get disk's layout list.
// error 0x%X" and gives false.
bool GetLayoutList(ZRV_HANDLE hDisk, ZrvHandleWrap& list);

// The first item of the list for which `match` holds, with a reference for the caller; 0 when none.
template <typename Match>
ZRV_HANDLE FindItem(ZRV_HANDLE hList, Match match)
{
    const ZLV_UINT32 count = GetVal(ZlvZRVHndlList_GetItemsCount, hList, 0);
    for (ZLV_UINT32 i = 0; i < count; ++i) {
        ZrvHandleWrap hItem;
        if (ZlvZRVHndlList_GetItem(hList, i, &hItem.GetHandle()) < 0 || !match(ZRV_HANDLE(hItem)))
            continue;
        const ZRV_HANDLE found = hItem;
        hItem.GetHandle() = 0;
        return found;
    }
    return 0;
}

} // namespace SourceSysCfg
