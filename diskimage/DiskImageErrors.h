#pragma once
// Result codes of the disk image library, one family with one table of names. A result is a
// failure when its high bit is set; the S codes below have it set too and are read by name.
// A result leaves the library as a number only through toZlvResult, where it goes into a log
// line, a file, a callback's int or another family's result.

#include "common/CodeNames.h"
#include "common/ZlvResult.h"

enum class [[nodiscard]] DiskImageResult : ZLV_RESULT {
    Ok = 0,
    ChunkTooBig = 0x80000001u,
    NoMemory = 0x80000002u,
    InvalidArg = 0x80000003u,         // no image, no name, no access
    NotImplemented = 0x80000008u,
    InvalidValue = 0x80000016u,       // seek failed, too many entries
    MissingArg = 0x80000018u,
    ReadWriteBlock = 0x80000518u,     // a block could not be moved during a repair
    ScanIo = 0x80021000u,             // an online BAT scan could not read the table
    InvalidParam = 0x80021011u,       // empty path, unknown type, zero size, wrong direction
    ScanMore = 0x80021017u,           // an online BAT scan has more chunks to come
    CreateFileFailed = 0x80021013u,
    OpenFileFailed = 0x80021014u,
    BufferFailed = 0x80021020u,       // buffer allocation, or type guessing failed unexpectedly
    NotOpened = 0x80021021u,
    NoSpace = 0x80021022u,
    NearFileLimit = 0x80021023u,      // the block is stored; the file nears its size limit
    NotSupported = 0x80021024u,
    InvalidTable = 0x80021025u,
    WriteFailed = 0x80021027u,
    ReadFailed = 0x80021029u,
    BadFormat = 0x80021033u,          // not this format, or a size it does not accept
    NoParent = 0x80021035u,
    Locked = 0x80021037u,             // another process holds the file
    Interrupted = 0x80021038u,        // a Callbacker asked to stop
    MbrLoop = 0x80021043u,
    NotClosedCorrectly = 0x80021047u,
    InvalidOffset = 0x80021056u,
    FileSize = 0x80021064u,
    EnlargeFailed = 0x80021057u,
    MbrPartitionsAdded = 0x80021065u,
    BatCorrupted = 0x80022000u,
    SetEof = 0x80022002u,
    UnmountFailed = 0x80024002u,
    IdentityMismatch = 0x80024003u,
    // passing a descriptor between processes
    IpcSocket = 0x80029000u,
    IpcBind = 0x80029001u,
    IpcListen = 0x80029002u,
    IpcAccept = 0x80029003u,          // also: the peer is not one we take descriptors from
    IpcConnect = 0x80029004u,
    IpcNoSocket = 0x80029005u,
    IpcState = 0x80029006u,
    IpcSend = 0x80029007u,
    IpcReceive = 0x80029008u,
};

inline constexpr CodeName<DiskImageResult> kDiskImageResultNames[] = {
    {DiskImageResult::Ok, "ZLV_S_OK"},
    {DiskImageResult::ChunkTooBig, "DIMG_E_CHUNK_TOO_BIG"},
    {DiskImageResult::NoMemory, "DIMG_E_NO_MEMORY"},
    {DiskImageResult::InvalidArg, "DIMG_E_INVALID_ARG"},
    {DiskImageResult::NotImplemented, "DIMG_E_NOT_IMPLEMENTED"},
    {DiskImageResult::InvalidValue, "DIMG_E_INVALID_VALUE"},
    {DiskImageResult::MissingArg, "DIMG_E_MISSING_ARG"},
    {DiskImageResult::ReadWriteBlock, "DIMG_E_READ_WRITE_BLOCK"},
    {DiskImageResult::ScanIo, "DIMG_E_SCAN_IO"},
    {DiskImageResult::InvalidParam, "DIMG_E_INVALID_PARAM"},
    {DiskImageResult::ScanMore, "DIMG_S_SCAN_MORE"},
    {DiskImageResult::CreateFileFailed, "DIMG_E_CREATE_FILE"},
    {DiskImageResult::OpenFileFailed, "DIMG_E_OPEN_FILE"},
    {DiskImageResult::BufferFailed, "DIMG_E_BUFFER"},
    {DiskImageResult::NotOpened, "DIMG_E_NOT_OPENED"},
    {DiskImageResult::NoSpace, "DIMG_E_NO_SPACE"},
    {DiskImageResult::NearFileLimit, "DIMG_S_NEAR_FILE_LIMIT"},
    {DiskImageResult::NotSupported, "DIMG_E_NOT_SUPPORTED"},
    {DiskImageResult::InvalidTable, "DIMG_E_INVALID_TABLE"},
    {DiskImageResult::WriteFailed, "DIMG_E_WRITE"},
    {DiskImageResult::ReadFailed, "DIMG_E_READ"},
    {DiskImageResult::BadFormat, "DIMG_E_BAD_FORMAT"},
    {DiskImageResult::NoParent, "DIMG_E_NO_PARENT"},
    {DiskImageResult::Locked, "DIMG_E_LOCKED"},
    {DiskImageResult::Interrupted, "DIMG_E_INTERRUPTED"},
    {DiskImageResult::MbrLoop, "DIMG_E_MBR_LOOP"},
    {DiskImageResult::NotClosedCorrectly, "DIMG_E_NOT_CLOSED_CORRECTLY"},
    {DiskImageResult::InvalidOffset, "DIMG_E_INVALID_OFFSET"},
    {DiskImageResult::FileSize, "DIMG_E_FILE_SIZE"},
    {DiskImageResult::EnlargeFailed, "DIMG_E_ENLARGE"},
    {DiskImageResult::MbrPartitionsAdded, "DIMG_S_MBR_PARTITIONS_ADDED"},
    {DiskImageResult::BatCorrupted, "DIMG_E_BAT_CORRUPTED"},
    {DiskImageResult::SetEof, "DIMG_E_SET_EOF"},
    {DiskImageResult::UnmountFailed, "DIMG_E_UNMOUNT"},
    {DiskImageResult::IdentityMismatch, "DIMG_E_IDENTITY"},
    {DiskImageResult::IpcSocket, "IPCFO_E_SOCKET"},
    {DiskImageResult::IpcBind, "IPCFO_E_BIND"},
    {DiskImageResult::IpcListen, "IPCFO_E_LISTEN"},
    {DiskImageResult::IpcAccept, "IPCFO_E_ACCEPT"},
    {DiskImageResult::IpcConnect, "IPCFO_E_CONNECT"},
    {DiskImageResult::IpcNoSocket, "IPCFO_E_NO_SOCKET"},
    {DiskImageResult::IpcState, "IPCFO_E_STATE"},
    {DiskImageResult::IpcSend, "IPCFO_E_SEND"},
    {DiskImageResult::IpcReceive, "IPCFO_E_RECEIVE"},
};

constexpr bool succeeded(DiskImageResult result) { return ZLV_SUCCEEDED(codeValue(result)); }
constexpr bool failed(DiskImageResult result) { return ZLV_FAILED(codeValue(result)); }

// The number a result travels as once it leaves the library.
constexpr ZLV_RESULT toZlvResult(DiskImageResult result) { return codeValue(result); }
// A number that comes back from where a result left as one (a callback's int, a peer's message).
constexpr DiskImageResult asDiskImageResult(ZLV_RESULT code) { return DiskImageResult(code); }

inline const char* diskImageResultName(DiskImageResult result)
{
    return codeName(kDiskImageResultNames, result, "UNKNOWN");
}
