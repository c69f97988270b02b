/*
 * Reads the disk and volume lists of the source computer through the agent's handle and gives them
 * out as raw handles. Each list getter first obtains the system configuration, then asks it for
 * the list, keeping both in local wrappers until release empties the one holding the result. The
 * item and layout helpers instead fill a wrapper supplied by the caller and turn a negative
 * library code into a log line and false.
 */
#include "RelocorGUI/SourceSysCfg.h"

#include "RelocorGUI/CRelocorWizardLogic.h"

namespace {

const char kLog[] = "RelocorWizardModel";

// Hands the holder's reference to the caller.
ZRV_HANDLE release(ZrvHandleWrap& holder)
{
    const ZRV_HANDLE handle = holder;
    // The holder has to be emptied before it goes out of scope, otherwise it would still count as
    // an owner of the handle just returned.
    holder.GetHandle() = 0;
    return handle;
}

} // namespace

namespace SourceSysCfg {

// The checked calls log their arguments as the pages write them.
ZRV_HANDLE GetDiskList(CRelocorWizardLogic* logic)
{
    const auto getZRLogic = [logic] { return logic; };
    ZrvHandleWrap hSysCfg;
    ZrvHandleWrap hDiskList;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_GetSysCfg, (getZRLogic()->GetAgentHandle(), &hSysCfg.GetHandle()));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfg_GetDiskList, (hSysCfg, &hDiskList.GetHandle()));
    return release(hDiskList);
}

ZRV_HANDLE GetVolumeList(CRelocorWizardLogic* logic)
{
    const auto getZRLogic = [logic] { return logic; };
    ZrvHandleWrap hSysCfg;
    ZrvHandleWrap hVolList;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_GetSysCfg, (getZRLogic()->GetAgentHandle(), &hSysCfg.GetHandle()));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVSysCfg_GetVolumeList, (hSysCfg, &hVolList.GetHandle()));
    return release(hVolList);
}

bool GetItem(ZRV_HANDLE hList, ZLV_UINT32 index, ZrvHandleWrap& item, const char* what)
{
    const ZLV_INT32 rc = ZlvZRVHndlList_GetItem(hList, index, &item.GetHandle());
    // Negative codes alone are failures; zero and positive codes count as success.
    if (rc < 0)
        ZLV_LOG(L_FATAL, kLog, "Error : Unable to get %s. error 0x%X", what, unsigned(rc));
    return rc >= 0;
}

bool GetLayoutList(ZRV_HANDLE hDisk, ZrvHandleWrap& list)
{
    const ZLV_INT32 rc = ZlvZRVSysCfgDisk_GetVolumeList(hDisk, &list.GetHandle());
    if (rc < 0)
        ZLV_LOG(L_FATAL, kLog, "Error : Unable to get disk's layout list. error 0x%X", unsigned(rc));
    return rc >= 0;
}

} // namespace SourceSysCfg
