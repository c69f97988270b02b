/*
 * Turns a virtual machine profile into concrete configuration values and tests whether a
 * configuration still matches its profile. A table maps each property path to four values, and the
 * profile type is the column number. Applying writes one column into the configuration; checking
 * writes it into a copy and watches for a value that changes. Both refuse unsupported guest
 * systems first, and both compute the table from the current host and configuration, so the
 * expected values differ between machines.
 */
#include "RelocorGUI/VmProfileSettings.h"

#include "platform/agentmodel/CVmConfiguration.h"
#include "platform/models/CHostHardwareInfo.h"

#include <memory>

namespace {

// Every row of the table must have this many values, because the column is picked with at() after
// a comparison with this limit only. Adding a profile means extending the three row helpers and
// the rows written out by hand.
constexpr unsigned kProfileTypes = 4;

// Missing settings or common options give 0, which lies outside the supported range, so such a
// configuration is treated as an unsupported guest.
unsigned guestOsVersion(const CVmConfiguration& config)
{
    const CVmSettings* settings = config.getVmSettings();
    const CVmCommonOptions* common = settings ? settings->getVmCommonOptions() : nullptr;
    return common ? common->getOsVersion() : 0;
}

bool hostRetinaEnabled(const CVmConfiguration& config)
{
    const CVmSettings* settings = config.getVmSettings();
    const CVmRunTimeOptions* runtime = settings ? settings->getVmRuntimeOptions() : nullptr;
    return runtime && runtime->isHostRetinaEnabled();
}

// The parameter types decide what each QVariant holds: bool here, qlonglong in codes and unsigned
// in sizes.
QList<QVariant> flags(bool p0, bool p1, bool p2, bool p3)
{
    return {p0, p1, p2, p3};
}

QList<QVariant> codes(qlonglong p0, qlonglong p1, qlonglong p2, qlonglong p3)
{
    return {p0, p1, p2, p3};
}

QList<QVariant> sizes(unsigned p0, unsigned p1, unsigned p2, unsigned p3)
{
    return {p0, p1, p2, p3};
}

// A copy through the text form, as another process would read it.
std::unique_ptr<CVmConfiguration> copyOf(const CVmConfiguration& config)
{
    auto copy = std::make_unique<CVmConfiguration>();
    copy->fromString(config.toString(false, false));
    return copy;
}

} // namespace

bool isVmProfileSupportedOs(unsigned osVersion)
{
    // Both ends are included: 0x806 and 0x80E pass, while 0x805, 0x80F and 0x900 do not.
    return osVersion >= 0x806 && osVersion <= 0x80E;
}

VmProfileSettings buildVmProfileSettings(const CHostHardwareInfo& host, const CVmConfiguration& config)
{
    const unsigned hostCpus = host.getCpu() ? host.getCpu()->getNumber() : 0;
    // Half of the host's processors, rounded down, but at least 2: a count of 8 gives 4, 5 gives
    // 2, and an unknown count, taken as 0, also gives 2.
    const unsigned cpus = qMax(hostCpus / 2, 2u);
    const unsigned memory = host.getMemorySettings() ? host.getMemorySettings()->getRecommendedMaxVmMemory() : 0;
    const unsigned os = guestOsVersion(config);
    // The part above the low byte, so 0x80C gives 8.
    const unsigned family = os >> 8;
    const unsigned video = os < 0x809 ? 256 : 512;
    // The larger amount needs both a new enough guest and the retina setting. For guest 0x80A the
    // memory row is 512 in all four columns with retina on, and 256, 512, 256, 512 with it off;
    // for 0x808 it is 256 throughout.
    const unsigned retinaVideo = hostRetinaEnabled(config) ? video : 256;
    // For guests that pass the support check, only 0x80C to 0x80E turn this on, since their family
    // is 8. The other families matter just to code that builds the table directly.
    const bool hypervisorInGuest = (os >= 0x80C && os <= 0x80E) || family == 9 || family == 15 || family == 16;

    VmProfileSettings table;
    // Profile 0 keeps its fixed counts as signed values, the others the host's as unsigned ones.
    table.insert(QStringLiteral("Hardware.Cpu.Number"), {2, cpus, cpus, cpus});
    table.insert(QStringLiteral("Hardware.Memory.RAM"), {1024, memory, memory, memory});
    table.insert(QStringLiteral("Settings.Startup.WindowMode"), codes(0, 2, 0, 0));
    table.insert(QStringLiteral("Settings.Runtime.DiskCachePolicy"), codes(1, 1, 1, 1));
    table.insert(QStringLiteral("Settings.Runtime.EnableAdaptiveHypervisor"), flags(true, true, true, true));
    table.insert(QStringLiteral("Settings.Runtime.DisableWin7Logo"), flags(true, true, true, true));
    table.insert(QStringLiteral("Settings.Runtime.OptimizePowerConsumptionMode"), codes(1, 1, 1, 1));
    // The guest-dependent flag reaches profile 2 alone; the other columns stay off whatever the
    // guest is.
    table.insert(QStringLiteral("Hardware.Cpu.VirtualizedHV"), flags(false, false, hypervisorInGuest, false));
    table.insert(QStringLiteral("Hardware.Cpu.VirtualizePMU"), flags(false, false, true, false));
    table.insert(QStringLiteral("Settings.Tools.SharedFolders.HostSharing.Enabled"), flags(true, true, true, true));
    table.insert(QStringLiteral("Settings.Tools.SharedFolders.HostSharing.ShareAllMacDisks"), flags(false, false, true, false));
    table.insert(QStringLiteral("Settings.Tools.SharedFolders.HostSharing.ShareUserHomeDir"), flags(true, true, false, true));
    table.insert(QStringLiteral("Settings.Tools.SharedProfile.Enabled"), flags(true, false, true, true));
    table.insert(QStringLiteral("Settings.Tools.SharedProfile.UseDesktop"), flags(true, false, true, true));
    table.insert(QStringLiteral("Settings.Tools.SharedProfile.UseDocuments"), flags(true, false, true, true));
    table.insert(QStringLiteral("Settings.Tools.SharedProfile.UsePictures"), flags(true, false, true, true));
    table.insert(QStringLiteral("Settings.Tools.SharedProfile.UseMusic"), flags(true, false, true, true));
    table.insert(QStringLiteral("Settings.Tools.SharedProfile.UseMovies"), flags(true, false, true, true));
    table.insert(QStringLiteral("Settings.Tools.SharedProfile.UseDownloads"), flags(true, false, true, true));
    table.insert(QStringLiteral("Settings.Tools.SharedProfile.UseTrashBin"), flags(true, false, true, true));
    table.insert(QStringLiteral("Settings.Tools.SharedFolders.GuestSharing.Enabled"), flags(true, false, true, true));
    table.insert(QStringLiteral("Settings.Tools.SharedFolders.GuestSharing.AutoMount"), flags(true, false, true, true));
    table.insert(QStringLiteral("Settings.Tools.SharedApplications.FromWinToMac"), flags(true, false, false, true));
    table.insert(QStringLiteral("Settings.Tools.SharedApplications.ShowWindowsAppInDock"), flags(true, false, false, true));
    table.insert(QStringLiteral("Settings.Tools.Blendora.PauseIdleVM"), flags(true, false, false, false));
    table.insert(QStringLiteral("Settings.Tools.SharedApplications.FromMacToWin"), flags(true, false, true, true));
    table.insert(QStringLiteral("Settings.Tools.Blendora.SwitchToFullscreenOnDemand"), flags(true, false, false, false));
    table.insert(QStringLiteral("Settings.Runtime.FullScreen.UseNativeFullScreen"), flags(true, false, true, true));
    table.insert(QStringLiteral("Settings.Runtime.FullScreen.UseActiveCorners"), flags(false, false, false, false));
    table.insert(QStringLiteral("Settings.Runtime.FullScreen.ScaleViewMode"), codes(1, 2, 1, 1));
    table.insert(QStringLiteral("Settings.Runtime.FullScreen.UseAllDisplays"), flags(false, false, false, false));
    table.insert(QStringLiteral("Settings.Tools.ClipboardSync.Enabled"), flags(true, true, true, true));
    table.insert(QStringLiteral("Settings.Tools.ClipboardSync.PreserveTextFormatting"), flags(true, true, true, true));
    table.insert(QStringLiteral("Hardware.Video.VideoMemorySize"), sizes(retinaVideo, video, retinaVideo, video));
    table.insert(QStringLiteral("Hardware.Video.Enable3DAcceleration"), codes(1, 1, 1, 1));
    table.insert(QStringLiteral("Hardware.Video.EnableVSync"), flags(true, true, false, true));
    table.insert(QStringLiteral("Hardware.Video.EnableHiResDrawing"), flags(true, false, false, false));
    table.insert(QStringLiteral("Hardware.Video.UseHiResInGuest"), flags(true, false, false, false));
    table.insert(QStringLiteral("Settings.Tools.SmartMouse.Enabled"), flags(true, false, true, true));
    table.insert(QStringLiteral("Settings.Tools.MouseSync.Enabled"), flags(true, false, true, true));
    table.insert(QStringLiteral("Settings.Tools.SmoothScrolling.Enabled"), flags(true, true, true, true));
    table.insert(QStringLiteral("Settings.Runtime.OptimizeModifiers"), codes(0, 1, 0, 0));
    return table;
}

VmProfileResult applyVmProfile(unsigned profileType, const CHostHardwareInfo& host, CVmConfiguration* config)
{
    if (!config)
        return VmProfileResult::InvalidParam;
    // The guest is tested before the profile type, so an unsupported guest combined with a type of
    // 4 or more reports UnsupportedGuestOs.
    if (!isVmProfileSupportedOs(guestOsVersion(*config)))
        return VmProfileResult::UnsupportedGuestOs;
    if (profileType >= kProfileTypes)
        return VmProfileResult::InvalidParam;
    if (CVmSettings* settings = config->getVmSettings()) {
        // A configuration without a profile object skips this step and still receives the values
        // below.
        if (CVmProfile* profile = settings->getVmProfile()) {
            profile->setType(profileType);
            profile->setCustom(false);
        }
    }
    // The table is finished before the first write, so settings changed by the loop cannot alter
    // values still waiting to be written.
    const VmProfileSettings table = buildVmProfileSettings(host, *config);
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        config->setPropertyValue(it.key(), it.value().at(int(profileType)), nullptr);  // unsettable: passed over
    return VmProfileResult::Ok;
}

// Gives 1 when a setting differs from the profile and 0 when none does or there is no profile to
// judge by. With onlyChanged set, -1 means that no earlier configuration was given or that no
// setting of the table changed since then.
int checkVmProfileSettings(const CHostHardwareInfo& host, const CVmConfiguration* config,
                           const CVmConfiguration* previous, bool onlyChanged)
{
    if (!config || !isVmProfileSupportedOs(guestOsVersion(*config)))
        return 0;
    const VmProfileSettings table = buildVmProfileSettings(host, *config);
    QStringList paths = table.keys();
    if (onlyChanged) {
        if (!previous)
            return -1;
        // Both sides pass through the text form before being compared, so neither differs merely
        // for having skipped that conversion.
        const QStringList changed = copyOf(*config)->diff(copyOf(*previous).get());
        QStringList touched;
        // Keeps the changed paths that the table also contains; a change to any other setting does
        // not count.
        for (const QString& path : paths) {
            if (changed.contains(path))
                touched.append(path);
        }
        if (touched.isEmpty())
            return -1;
        paths = touched;
    }
    // The trial writes below go to this copy, which leaves the caller's configuration untouched.
    std::unique_ptr<CVmConfiguration> copy = copyOf(*config);
    const CVmSettings* settings = copy->getVmSettings();
    // A configuration without a profile object is measured against VMP_PRODUCTIVITY.
    const unsigned type = settings && settings->getVmProfile() ? settings->getVmProfile()->getType() : VMP_PRODUCTIVITY;
    // A type without a column names no profile to disagree with.
    if (type >= kProfileTypes)
        return 0;
    for (const QString& path : paths) {
        bool changed = false;
        // Writing the expected value doubles as the comparison: a reported change means the old
        // value was different. A path that cannot be set is not counted as a difference, and the
        // first real one ends the search.
        if (copy->setPropertyValue(path, table.value(path).at(int(type)), &changed) && changed)
            return 1;
    }
    return 0;
}
