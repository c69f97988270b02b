#include "platform/sysutils/GPTConvertor.h"

namespace {

struct TypeMapping {
    const char* guid;
    unsigned int mbrType;
};

const TypeMapping kTypes[] = {
    {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", 0xEF}, // EFI system partition
    {"ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", 0x07}, // basic data
    {"0fc63daf-8483-4772-8e79-3d69d8477de4", 0x83}, // Linux file system
    {"0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", 0x82}, // Linux swap
    {"e6d6d379-f507-44c2-a23c-238f2a3df928", 0x8E}, // Linux LVM
    {"a19d880f-05fc-4d3b-a006-743f0f84911e", 0xFD}, // Linux RAID
};

} // namespace

unsigned int CGPTConvertor::GetMbrTypeByGUID(const Uuid& typeGuid)
{
    for (const TypeMapping& mapping : kTypes) {
        if (Uuid(mapping.guid) == typeGuid)
            return mapping.mbrType;
    }
    return 0;
}
