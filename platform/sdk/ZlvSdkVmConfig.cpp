/*
 * Maps a guest OS version to a display name through one table scanned twice, first for the exact
 * version and then for its family, so the order of the rows does not matter while versions stay
 * unique.
 */
#include "platform/sdk/ZlvSdkVmConfig.h"

namespace {

struct OsName {
    unsigned int version;   // a release; with kAnyRelease, the whole family
    const char* name;
};

constexpr unsigned int kAnyRelease = 0xff;

const OsName kOsNames[] = {
    {0x801, "Windows 3.11"},
    {0x802, "Windows 95"},
    {0x803, "Windows 98"},
    {0x804, "Windows 2000"},
    {0x805, "Windows XP"},
    {0x806, "Windows Server 2003"},
    {0x807, "Windows Vista"},
    {0x808, "Windows Server 2008"},
    {0x809, "Windows 7"},
    {0x80A, "Windows 8"},
    {0x80B, "Windows Server 2012"},
    {0x80C, "Windows 8.1"},
    {0x80D, "Windows 10"},
    {0x80E, "Windows 11"},
    {0x700 | kAnyRelease, "macOS"},
    {0x800 | kAnyRelease, "Windows"},
    {0x900 | kAnyRelease, "Linux"},
    {0xB00 | kAnyRelease, "OS/2"},
    {0xF00 | kAnyRelease, "Linux"},
    {0x1000 | kAnyRelease, "Linux"},
};

const char kGenericName[] = "Virtual Machine";

} // namespace

namespace ZlvSdk {

QString CVmConfig::GenerateVmName(unsigned int osVersion)
{
    for (const OsName& entry : kOsNames) {
        if (entry.version == osVersion)
            return QLatin1String(entry.name);
    }
    // An unlisted release such as 0x80F gets here: shifted right by 8 it is family 0x8, which the
    // 0x8ff entry answers with "Windows".
    const unsigned int family = osVersion >> 8;
    for (const OsName& entry : kOsNames) {
        // Without the low-byte test, family 0x8 would stop at the 0x801 row and be named "Windows
        // 3.11".
        if ((entry.version & kAnyRelease) == kAnyRelease && entry.version >> 8 == family)
            return QLatin1String(entry.name);
    }
    return QLatin1String(kGenericName);
}

} // namespace ZlvSdk
