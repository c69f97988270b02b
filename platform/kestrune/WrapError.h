#pragma once
// The error holder of the disk API: one status of the agent's family, 0x8000000 for success.
// Bits 0 to 5 of a status are its local code, bits 6 to 11 its module. Every call of the disk API
// that returns false or null leaves a failure status in the holder it was given.

#include <stdint.h>

#include <string>

namespace Zolvane {
namespace Kestrune {

enum KestruneStatus : uint32_t {
    KES_SUCCESS = 0x8000000u,
    KES_E_INVALID_ARG = 0x8B20041u,     // a null object, a count that does not match, a size of 0
    KES_E_NO_MEMORY = 0x8B20042u,
    KES_E_READ = 0x8B20043u,            // a sector could not be read
    KES_E_WRITE = 0x8B20044u,           // a sector could not be written
    KES_E_OPEN = 0x8B20045u,            // a disk could not be opened
    KES_E_NO_MBR_SIGNATURE = 0x8B20046u,
    KES_E_BAD_GPT = 0x8B20047u,         // GPT header or entry array fails its checks
    KES_E_BAD_TABLE = 0x8B20048u,       // an EBR loop, a partition outside its disk
    KES_E_FS_CORRUPT = 0x8B20049u,      // ext superblock, descriptors, bitmaps or counts are wrong
    KES_E_VOLUME_BUSY = 0x8B2004Au,     // mounted read-write and may not be frozen, or holds the agent's files
    KES_E_FREEZE = 0x8B2004Bu,          // a mounted file system could not be frozen, or thawed before its copy ended
    KES_E_LAYOUT = 0x8B2004Cu,          // a partition layout that the disk or an MBR cannot hold
    KES_E_SECTOR_SIZE = 0x8B2004Du,     // source and destination differ in sector size
    KES_E_CREATE_DISK = 0x8B2004Eu,     // the builder made no destination disk
    KES_E_STATE = 0x8B2004Fu,           // a snapshot used before Init, or initialised twice
    KES_E_NOT_FOUND = 0x8B20050u,       // a partition or volume that the object does not have
    KES_E_CANCELLED = 0x8B17026u,       // the agent's own status for a stopped clone
};

class CWrapError {
public:
    CWrapError() = default;
    explicit CWrapError(uint32_t code) : m_uiCode(code) {}

    uint32_t GetCode() const { return m_uiCode; }
    uint32_t GetLocalCode() const { return m_uiCode & 0x3F; }
    int GetModule() const { return (int)((m_uiCode >> 6) & 0x3F); }
    bool IsSuccess() const { return m_uiCode == KES_SUCCESS; }
    void SetCode(uint32_t code) { m_uiCode = code; }
    // Keeps the code and gives false, for "return error.Fail(KES_E_READ);".
    bool Fail(uint32_t code)
    {
        m_uiCode = code;
        m_Text.clear();
        return false;
    }
    // The same with the failure's cause in words (as logged), for a caller that reports it on.
    bool Fail(uint32_t code, std::string text)
    {
        m_uiCode = code;
        m_Text = std::move(text);
        return false;
    }
    // Empty when the failure has no words of its own.
    const std::string& GetText() const { return m_Text; }

private:
    uint32_t m_uiCode = KES_SUCCESS;
    std::string m_Text;
};

}   // namespace Kestrune
}   // namespace Zolvane
