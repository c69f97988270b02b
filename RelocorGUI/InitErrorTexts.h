#pragma once
// What the user is told when the source computer's initialisation failed, by its status.

#include "agent/app/kit/UiConstants.h"
#include "common/ErrStatus.h"

struct InitErrorText {
    err_status_t status;
    const char* shortText;
    const char* longText;
    bool withProductName;   // both placeholders of the long text take the agent's name
};

// The row of `status`; any other failure is told that the computer's information was not collected.
inline const InitErrorText& initErrorText(err_status_t status)
{
    static const InitErrorText kRows[] = {
        {Global::ErrInitNoDriver, IDS_RSPP_ERR_NO_DRIVER_SHORT, IDS_RSPP_ERR_NO_DRIVER_LONG, true},
        {Global::ErrInitNoLibrary, IDS_RSPP_ERR_NO_LIB_SHORT, IDS_RSPP_ERR_NO_LIB_LONG, true},
        {Global::ErrSysDataNoDiskAccess, IDS_RSPP_ERR_HDD_PRIV_SHORT, IDS_RSPP_ERR_HDD_PRIV_LONG, false},
        {Global::ErrInitNoRawAccess, IDS_RSPP_ERR_NO_RW_SHORT, IDS_RSPP_ERR_NO_RW_LONG, false},
        {Global::ErrInitSnapshotLibrary, IDS_RSPP_ERR_SNAPAPI_SHORT, IDS_RSPP_ERR_SNAPAPI_LONG, true},
        {Global::ErrInitSnapshotLibraryOther, IDS_RSPP_ERR_SNAPAPI_SHORT, IDS_RSPP_ERR_SNAPAPI_LONG, true},
    };
    static const InitErrorText kOther = {0, IDS_RSPP_ERR_DATA_LOCAL_SHORT, IDS_RSPP_ERR_DATA_LOCAL_LONG, false};
    for (const InitErrorText& row : kRows) {
        if (row.status == status)
            return row;
    }
    return kOther;
}
