#pragma once
// Result codes of the platform file layer (ZLV_RESULT values; the high bit marks a failure). The
// host's error number of a failure stays in the file object's GetLastError().

#include "common/ZlvResult.h"

enum : ZLV_RESULT {
    ZLV_FILE_E_NOT_OPENED = 0x80031001u,
    ZLV_FILE_E_IO = 0x80031002u,             // the host refused the request
    ZLV_FILE_E_NO_SPACE = 0x80031003u,
    ZLV_FILE_E_NO_KERNEL_PREALLOC = 0x80031004u,   // the running kernel cannot preallocate
    ZLV_FILE_E_NO_FS_PREALLOC = 0x80031005u,       // the file system cannot preallocate
};
