#pragma once
// The profiles of a virtual machine that a migration creates: each profile type stands for one
// fixed set of VM settings. Which guest systems take a profile, applying one to a configuration,
// and whether a configuration still agrees with its profile.

#include "common/ZlvResult.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

class CHostHardwareInfo;
class CVmConfiguration;

// The wizard's default profile, as the migration-agent library names it too.
#ifndef VMP_PRODUCTIVITY
#define VMP_PRODUCTIVITY 0
#endif

// The further profile types after VMP_PRODUCTIVITY.
enum _ZLV_VIRTUAL_MACHINE_PROFILE : unsigned {
    VMP_ISOLATED = 1,
    VMP_DEVELOPMENT = 2,
    VMP_GAMES = 3,
};

// What applying a profile gives; its codes leave as ZLV_RESULT through toZlvResult.
enum class [[nodiscard]] VmProfileResult : ZLV_RESULT {
    Ok = toZlvResult(ZlvResult::Ok),
    InvalidParam = toZlvResult(ZlvResult::InvalidParam),   // no configuration, or a type above 3
    UnsupportedGuestOs = 0x80000018u,
};

inline constexpr CodeName<VmProfileResult> kVmProfileResultNames[] = {
    {VmProfileResult::Ok, "ZLV_S_OK"},
    {VmProfileResult::InvalidParam, "ZLV_E_INVALID_PARAM"},
    {VmProfileResult::UnsupportedGuestOs, "ZLV_ERR_UNSUPPORTED_GUEST_OS"},
};

constexpr ZLV_RESULT toZlvResult(VmProfileResult code) { return codeValue(code); }

// Property path of the VM configuration -> the value for each profile type 0 to 3.
using VmProfileSettings = QMap<QString, QList<QVariant>>;

// True exactly for the guest OS versions 0x806 to 0x80E.
bool isVmProfileSupportedOs(unsigned osVersion);

// The table for this host and this configuration's guest system and retina option.
VmProfileSettings buildVmProfileSettings(const CHostHardwareInfo& host, const CVmConfiguration& config);

// Makes the configuration one of that profile type: its profile and every table path that it
// has. UnsupportedGuestOs or InvalidParam change nothing.
VmProfileResult applyVmProfile(unsigned profileType, const CHostHardwareInfo& host, CVmConfiguration* config);

// 0: the configuration agrees with its profile (or its guest takes none); 1: a table path differs
// from the profile's value. With onlyChanged, only the table paths that differ from previous are
// looked at, and -1 tells that none of the changes touches the table (or there is nothing to
// compare).
int checkVmProfileSettings(const CHostHardwareInfo& host, const CVmConfiguration* config,
                           const CVmConfiguration* previous, bool onlyChanged);
