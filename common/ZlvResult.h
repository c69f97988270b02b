#pragma once
// Result codes shared across the library: 0 success, errors have the high bit set.
// Subsystems with codes of their own (disk images, updater) keep them beside their code. Code that
// returns a shared result returns a ZlvResult, which the caller must look at; it becomes a ZLV_RESULT
// number (toZlvResult) only where it leaves, into a log line, a file, a C interface or another
// family, and a number that arrives becomes one through asZlvResult.

#include "common/CodeNames.h"

typedef unsigned int ZLV_RESULT;

#define ZLV_SUCCEEDED(r) (((ZLV_RESULT)(r) & 0x80000000u) == 0)
#define ZLV_FAILED(r) (((ZLV_RESULT)(r) & 0x80000000u) != 0)

enum class [[nodiscard]] ZlvResult : ZLV_RESULT {
    Ok = 0,
    Fail = 0x80000000u,
    Unexpected = 0x80000001u,
    InvalidArgs = 0x80000002u,
    InvalidParam = 0x80000003u,          // wrong kind of argument or path; bad command line
    AccessDenied = 0x80000005u,          // access refused (free-space query)
    OwnerChange = 0x80000009u,           // owner change failed
    PathNotFound = 0x80000010u,
    PathMissing = 0x80000324u,           // path missing (free-space query)
    PermissionChange = 0x80000339u,      // permission change failed
    PermissionsUnreadable = 0x80000382u,
    Interrupted = 0x80000450u,           // interrupted (free-space query)
    Other = 0x80000556u,                 // other error (free-space query)
    XmlLoad = 0x80000036u,               // an XML document failed to load
    XmlSave = 0x80000424u,               // an XML document failed to save
    XmlSaveSpace = 0x80000453u,          // an XML document failed to save: no space
    DiskImageUnknownType = 0x80021011u,
};

inline constexpr CodeName<ZlvResult> kZlvResultNames[] = {
    {ZlvResult::Ok, "ZLV_S_OK"},
    {ZlvResult::Fail, "ZLV_E_FAIL"},
    {ZlvResult::Unexpected, "ZLV_E_UNEXPECTED"},
    {ZlvResult::InvalidArgs, "ZLV_E_INVALID_ARGS"},
    {ZlvResult::InvalidParam, "ZLV_E_INVALID_PARAM"},
    {ZlvResult::AccessDenied, "ZLV_E_ACCESS_DENIED"},
    {ZlvResult::OwnerChange, "ZLV_E_OWNER_CHANGE"},
    {ZlvResult::PathNotFound, "ZLV_E_PATH_NOT_FOUND"},
    {ZlvResult::PathMissing, "ZLV_E_PATH_MISSING"},
    {ZlvResult::PermissionChange, "ZLV_E_PERMISSION_CHANGE"},
    {ZlvResult::PermissionsUnreadable, "ZLV_E_PERMISSIONS_UNREADABLE"},
    {ZlvResult::Interrupted, "ZLV_E_INTERRUPTED"},
    {ZlvResult::Other, "ZLV_E_OTHER"},
    {ZlvResult::XmlLoad, "ZLV_E_XML_LOAD"},
    {ZlvResult::XmlSave, "ZLV_E_XML_SAVE"},
    {ZlvResult::XmlSaveSpace, "ZLV_E_XML_SAVE_SPACE"},
    {ZlvResult::DiskImageUnknownType, "ZLV_E_DISK_IMAGE_UNKNOWN_TYPE"},
};

constexpr ZLV_RESULT toZlvResult(ZlvResult code) { return codeValue(code); }
// A shared result that arrives as a number.
constexpr ZlvResult asZlvResult(ZLV_RESULT code) { return ZlvResult(code); }

constexpr bool succeeded(ZlvResult code) { return ZLV_SUCCEEDED(codeValue(code)); }
constexpr bool failed(ZlvResult code) { return ZLV_FAILED(codeValue(code)); }

// The names the library's code returns and compares in ZLV_RESULT.
constexpr ZLV_RESULT ZLV_S_OK = toZlvResult(ZlvResult::Ok);
constexpr ZLV_RESULT ZLV_E_FAIL = toZlvResult(ZlvResult::Fail);
constexpr ZLV_RESULT ZLV_E_UNEXPECTED = toZlvResult(ZlvResult::Unexpected);
constexpr ZLV_RESULT ZLV_E_INVALID_ARGS = toZlvResult(ZlvResult::InvalidArgs);
constexpr ZLV_RESULT ZLV_E_INVALID_PARAM = toZlvResult(ZlvResult::InvalidParam);
constexpr ZLV_RESULT ZLV_E_ACCESS_DENIED = toZlvResult(ZlvResult::AccessDenied);
constexpr ZLV_RESULT ZLV_E_OWNER_CHANGE = toZlvResult(ZlvResult::OwnerChange);
constexpr ZLV_RESULT ZLV_E_PATH_NOT_FOUND = toZlvResult(ZlvResult::PathNotFound);
constexpr ZLV_RESULT ZLV_E_PATH_MISSING = toZlvResult(ZlvResult::PathMissing);
constexpr ZLV_RESULT ZLV_E_PERMISSION_CHANGE = toZlvResult(ZlvResult::PermissionChange);
constexpr ZLV_RESULT ZLV_E_PERMISSIONS_UNREADABLE = toZlvResult(ZlvResult::PermissionsUnreadable);
constexpr ZLV_RESULT ZLV_E_INTERRUPTED = toZlvResult(ZlvResult::Interrupted);
constexpr ZLV_RESULT ZLV_E_OTHER = toZlvResult(ZlvResult::Other);
constexpr ZLV_RESULT ZLV_E_XML_LOAD = toZlvResult(ZlvResult::XmlLoad);
constexpr ZLV_RESULT ZLV_E_XML_SAVE = toZlvResult(ZlvResult::XmlSave);
constexpr ZLV_RESULT ZLV_E_XML_SAVE_SPACE = toZlvResult(ZlvResult::XmlSaveSpace);
constexpr ZLV_RESULT ZLV_E_DISK_IMAGE_UNKNOWN_TYPE = toZlvResult(ZlvResult::DiskImageUnknownType);
