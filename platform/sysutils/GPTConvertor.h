#pragma once
// GPT partition type GUIDs and the MBR type bytes that stand for them.

#include "common/Uuid.h"

class CGPTConvertor {
public:
    // The MBR type of a GPT type GUID: EFI system 0xEF, basic data 0x07, Linux file system 0x83,
    // Linux swap 0x82, LVM 0x8E, RAID 0xFD; 0 for any other GUID.
    static unsigned int GetMbrTypeByGUID(const Uuid& typeGuid);
};
