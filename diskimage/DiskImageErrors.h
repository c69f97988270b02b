#pragma once
// Result codes of the disk image library (ZLV_RESULT values; the high bit marks a failure).

#include "common/ZlvResult.h"

enum : ZLV_RESULT {
    DIMG_E_CHUNK_TOO_BIG = 0x80000001u,
    DIMG_E_NO_MEMORY = 0x80000002u,
    DIMG_E_INVALID_ARG = 0x80000003u,        // no image, no name, no access
    DIMG_E_NOT_IMPLEMENTED = 0x80000008u,
    DIMG_E_INVALID_VALUE = 0x80000016u,      // seek failed, too many entries
    DIMG_E_MISSING_ARG = 0x80000018u,
    DIMG_E_INVALID_PARAM = 0x80021011u,      // empty path, unknown type, zero size, wrong direction
    DIMG_E_CREATE_FILE = 0x80021013u,
    DIMG_E_OPEN_FILE = 0x80021014u,
    DIMG_E_BUFFER = 0x80021020u,             // buffer allocation, or type guessing failed unexpectedly
    DIMG_E_NOT_OPENED = 0x80021021u,
    DIMG_E_NO_SPACE = 0x80021022u,
    DIMG_S_NEAR_FILE_LIMIT = 0x80021023u,    // the block is stored; the file nears its size limit
    DIMG_E_NOT_SUPPORTED = 0x80021024u,
    DIMG_E_INVALID_TABLE = 0x80021025u,
    DIMG_E_WRITE = 0x80021027u,
    DIMG_E_READ = 0x80021029u,
    DIMG_E_BAD_FORMAT = 0x80021033u,         // not this format, or a size it does not accept
    DIMG_E_NO_PARENT = 0x80021035u,
    DIMG_E_LOCKED = 0x80021037u,             // another process holds the file
    DIMG_E_INTERRUPTED = 0x80021038u,        // a Callbacker asked to stop
    DIMG_E_MBR_LOOP = 0x80021043u,
    DIMG_E_NOT_CLOSED_CORRECTLY = 0x80021047u,
    DIMG_E_INVALID_OFFSET = 0x80021056u,
    DIMG_E_ENLARGE = 0x80021057u,
    DIMG_S_MBR_PARTITIONS_ADDED = 0x80021065u,
    DIMG_E_BAT_CORRUPTED = 0x80022000u,
    DIMG_E_SET_EOF = 0x80022002u,
    DIMG_E_UNMOUNT = 0x80024002u,
    DIMG_E_IDENTITY = 0x80024003u,
};
