#pragma once
// Result codes shared across the library: 0 success, errors have the high bit set.
// Subsystems with codes of their own (disk images, updater) keep them beside their code.

typedef unsigned int ZLV_RESULT;

#define ZLV_SUCCEEDED(r) (((ZLV_RESULT)(r) & 0x80000000u) == 0)
#define ZLV_FAILED(r) (((ZLV_RESULT)(r) & 0x80000000u) != 0)

enum : ZLV_RESULT {
    ZLV_S_OK = 0,
    ZLV_E_FAIL = 0x80000000u,
    ZLV_E_UNEXPECTED = 0x80000001u,
    ZLV_E_INVALID_ARGS = 0x80000002u,
    ZLV_E_INVALID_PARAM = 0x80000003u,       // wrong kind of argument or path; bad command line
    ZLV_E_ACCESS_DENIED = 0x80000005u,       // access refused (free-space query)
    ZLV_E_OWNER_CHANGE = 0x80000009u,        // owner change failed
    ZLV_E_PATH_NOT_FOUND = 0x80000010u,
    ZLV_E_PATH_MISSING = 0x80000324u,        // path missing (free-space query)
    ZLV_E_PERMISSION_CHANGE = 0x80000339u,   // permission change failed
    ZLV_E_PERMISSIONS_UNREADABLE = 0x80000382u,
    ZLV_E_INTERRUPTED = 0x80000450u,         // interrupted (free-space query)
    ZLV_E_OTHER = 0x80000556u,               // other error (free-space query)
    ZLV_E_XML_LOAD = 0x80000036u,            // an XML document failed to load
    ZLV_E_XML_SAVE = 0x80000424u,            // an XML document failed to save
    ZLV_E_XML_SAVE_SPACE = 0x80000453u,      // an XML document failed to save: no space
    ZLV_E_DISK_IMAGE_UNKNOWN_TYPE = 0x80021011u,
};
