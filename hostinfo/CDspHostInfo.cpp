// The inventory object, the order of its sections, and the sections of its common part:
// memory, processor and the virtualisation facts that the hypervisor device answers.
#include "hostinfo/CDspHostInfo.h"

#include "common/HostUtils.h"
#include "common/Logger.h"
#include "hostinfo/CPowerWatcher.h"
#include "hostinfo/CpuFeatures.h"
#include "hostinfo/PortAudioWrap.h"
#include "hostinfo/VmDrv.h"
#include "platform/sysutils/OsInfo.h"

#include <QMutex>

#include <system_error>

#include <string.h>

namespace {

const char kTag[] = "zvsHostInfo";
const char kHypervisorNode[] = "/dev/zlv_hypervisor";

// All bits set marks the cache as empty, which leaves 0 free to be a real answer meaning no
// features.
const quint64 kHvtNotAsked = ~0ull;
const quint64 kHvtPresentMask = 3;     // bits 0-1: 1 = present and usable
const quint64 kHvtNestedPaging = 1ull << 2;
const quint64 kHvtUnrestrictedGuest = 1ull << 11;

// Process-wide answers of the hypervisor device and of CPUID, asked once.
int s_vtdStatus = kVtdStatusNotAsked;  // no lock: asked from one thread at a time
// Guarded by hvtMutex(); the vendor code and text below are guarded by vendorMutex().
quint64 s_hvtFeatures = kHvtNotAsked;
// 0 stands both for not asked yet and for a vendor that was not recognised.
int s_vendorCode = 0;
// Twelve characters of vendor name and a terminating zero.
char s_vendorText[13];

// A local static is built on first use, so the lock is ready even for a call made during static
// initialisation.
QMutex& hvtMutex()
{
    static QMutex mutex;
    return mutex;
}

QMutex& vendorMutex()
{
    static QMutex mutex;
    return mutex;
}

// The memory a host keeps back from its virtual machines grows with the host.
unsigned int reservedMemoryLimit(unsigned int total)
{
    // Clearing the two low bits rounds down to a multiple of 4. Worked values: 200 gives the floor
    // of 168, 1000 gives 700, 3072 gives 2150 and so 2148, 4096 gives 3072, 16384 gives 14848 and
    // 65536 gives 63488. The floor applies up to a total of 239, since 240 * 70 / 100 is already
    // 168.
    const unsigned int round4 = ~3u;
    if (total <= 1048)
        return total * 70 <= 16799 ? 168 : (total * 70 / 100) & round4;
    if (total <= 3072)
        return (total * 70 / 100) & round4;
    if (total <= 8192)
        return (total - 1024) & round4;
    return total <= 32768 ? (total - 1536) & round4 : (total - 2048) & round4;
}

// One section of a refresh, in the fixed order of the table below.
struct RefreshSection {
    // The section runs when this bit is set in the mask of the refresh.
    quint64 bit;
    void (CDspHostInfo::*collect)();
    const char* doneLine;
    void (*emptyList)(CHostHardwareInfo& model) = nullptr;  // before the section
    quint64 alsoSelects = 0;                                // later sections it forces
};

// The list accessor is a template argument, so each instance is an ordinary function that fits the
// emptyList pointer of the table.
template <QList<CHwGenericDevice*>& (CHostHardwareInfo::*list)()>
void emptyDevices(CHostHardwareInfo& model)
{
    CHostHardwareInfo::clearList((model.*list)());
}

void emptyPciDevices(CHostHardwareInfo& model)
{
    CHostHardwareInfo::clearList(model.genericPciDevices());
}

void emptySoundDevices(CHostHardwareInfo& model)
{
    CHostHardwareInfo::clearList(model.soundMixerDevices());
    CHostHardwareInfo::clearList(model.soundOutputDevices());
}

// The order of the rows matters. alsoSelects widens the mask while the table is being walked, so
// it reaches just the rows further down: the hard disk row must stay above the USB row it forces.
const RefreshSection kSections[] = {
    {HIS_CPU, &CDspHostInfo::GetCpuCommon, "--- CPU info refreshed ---"},
    {HIS_MEMORY, &CDspHostInfo::updateMemSettings, "--- memory info refreshed ---"},
    {HIS_HARD_DISKS, &CDspHostInfo::GetSortedHDDList, "--- HDD info refreshed ---", nullptr, HIS_USB_DEVICES},
    {HIS_USB_DEVICES, &CDspHostInfo::GetUSBList, "--- USB info refreshed ---"},
    {HIS_PCI_DEVICES, &CDspHostInfo::GetGenericPciDeviceList, "--- PCI info refreshed ---",
     emptyPciDevices},
    {HIS_SCSI_DEVICES, &CDspHostInfo::GetScsiList, "--- SCSI info collected ---",
     emptyDevices<&CHostHardwareInfo::genericScsiDevices>},
    {HIS_PRINTERS, &CDspHostInfo::GetPrinterList, "--- printer info refreshed ---"},
    {HIS_SOUND_DEVICES, &CDspHostInfo::GetSoundLists, "--- sound info refreshed ---", emptySoundDevices},
    {HIS_OPTICAL_DISKS, &CDspHostInfo::GetCDList, "--- CD info refreshed ---",
     emptyDevices<&CHostHardwareInfo::opticalDisks>},
    {HIS_SERIAL_PORTS, &CDspHostInfo::GetCOMList, "--- COM info refreshed ---",
     emptyDevices<&CHostHardwareInfo::serialPorts>},
    {HIS_FLOPPY_DISKS, &CDspHostInfo::GetFDDList, "--- FDD info refreshed ---",
     emptyDevices<&CHostHardwareInfo::floppyDisks>},
    {HIS_PARALLEL_PORTS, &CDspHostInfo::GetLPTList, "--- LPT info refreshed ---",
     emptyDevices<&CHostHardwareInfo::parallelPorts>},
    {HIS_NETWORK_ADAPTERS, &CDspHostInfo::updateNetworkInfo, "--- NET info refreshed ---"},
};

} // namespace

CDspHostInfo::CDspHostInfo()
{
    CommonConstructor();
}

CDspHostInfo::~CDspHostInfo()
{
    CommonDestructor();
}

// There is no inventory until updateData() creates one; refresh() checks for that null pointer.
void CDspHostInfo::CommonConstructor()
{
    m_pHostHwInfo = nullptr;
    m_nRefreshFlags = 0;
}

void CDspHostInfo::CommonDestructor()
{
    delete m_pHostHwInfo;
    m_pHostHwInfo = nullptr;
    m_lstScan.clear();
    m_mapDiskNames.clear();
}

// Replaces the whole inventory, so pointers into the previous one are invalid afterwards. The RAM
// size of 256 is a starting value that stays if the memory section is not selected.
void CDspHostInfo::cleanupClassProperties()
{
    delete m_pHostHwInfo;
    m_pHostHwInfo = new CHostHardwareInfo;
    m_pHostHwInfo->getMemorySettings()->setHostRamSize(256);
    m_lstScan.clear();
}

// Collects from scratch, while refresh() alone works on the existing inventory. The sound start
// comes first to gain the most overlap, and the new inventory must exist before the OS and VT-d
// facts are written to it. The VT-d facts are set whatever the mask says.
void CDspHostInfo::updateData(quint64 mask)
{
    ZLV_LOG(3, kTag, "--- start host info collection ---");
    startSound(mask);
    cleanupClassProperties();
    if (mask & HIS_OS_VERSION) {
        GetOsVersion();
        ZLV_LOG(3, kTag, "--- OS info collected ---");
    }

    const int status = GetVtdStatus();
    // Codes from -5 to 1 are passed on and others become 0: -3 stays -3, 7 turns into 0.
    m_pHostHwInfo->setVtdInitializationCode(status >= -5 && status <= 1 ? status : 0);
    // A device that never answered leaves the status unknown, which is no VT-d.
    const int cached = GetVtdStatus();
    m_pHostHwInfo->setVtdSupported(cached != 0 && cached != kVtdStatusNotAsked);

    if (mask & HIS_MOBILE_DEVICE) {
        GetMobileDevice();
        ZLV_LOG(3, kTag, "--- host info collected ---");
    }
    // The sound start made above is still held, so refresh() uses it and does not make a second
    // one.
    refresh(mask);
}

// PortAudio's start (the sound servers' configuration read, each server tried) is the slowest
// step of the inventory and needs nothing of the others: it runs beside the sections before the
// sound section, which then finds PortAudio running; the start is held until refresh() ends.
void CDspHostInfo::startSound(quint64 mask)
{
    // Both updateData() and refresh() come through here; a valid future means that the start is
    // already under way.
    if (!(mask & HIS_SOUND_DEVICES) || m_soundStart.valid())
        return;
    // Must be read before the thread starts, since PortAudio's answer changes once it is
    // initialised. The value is 1 or 0 here and goes back to -1 in releaseSound().
    m_soundRanBefore = Pa_GetDefaultHostApi() != paNotInitialized;
    try {
        // The explicit async policy demands a real thread. The default policy could put the work
        // off until someone waits for it, and nothing would run in parallel.
        m_soundStart = std::async(std::launch::async, Pa_InitializeSafe);
    } catch (const std::system_error&) {
        // No thread to spare: the sound section starts PortAudio itself, in its turn.
    }
}

void CDspHostInfo::releaseSound()
{
    // get() waits for the start to finish and empties the future, so a later refresh can start
    // sound again. PortAudio counts its initialisations: a successful one needs its matching
    // terminate, a failed one must not have any.
    if (m_soundStart.valid() && m_soundStart.get() == paNoError)
        Pa_TerminateSafe();
    m_soundRanBefore = -1;
}

void CDspHostInfo::refresh(quint64 mask)
{
    ZLV_LOG(3, kTag, "--- start host info refreshing ---");
    if (!m_pHostHwInfo) {
        log_release("", kTag, 0, "[HostInfo] Refresh without host hardware info: updateData() was not called");
        releaseSound();
        return;
    }
    // A non-zero result is logged and the refresh carries on. The matching unlock is at the end of
    // this method, so an early return added in between would have to unlock as well.
    if (CPowerWatcher::lockNoSleep())
        log_release("", kTag, 0, "[HostInfo] Unsafe refresh: system is sleeping");
    m_lstScan.clear();
    // Takes effect when refresh() is called on its own; after updateData() the start already
    // exists.
    startSound(mask);
    for (const RefreshSection& section : kSections) {
        if (!(mask & section.bit))
            continue;
        if (section.emptyList)
            section.emptyList(*m_pHostHwInfo);
        // wait() and not get(), because the result must remain in the future for releaseSound().
        if (section.bit == HIS_SOUND_DEVICES && m_soundStart.valid())
            m_soundStart.wait();
        (this->*section.collect)();
        // With HIS_HARD_DISKS alone in the mask, this adds HIS_USB_DEVICES, and the next row then
        // runs too. The mask is a local copy, so the caller's value does not change.
        mask |= section.alsoSelects;
        ZLV_LOG(3, kTag, "%s", section.doneLine);
    }
    // After the last section, so that PortAudio stays initialised for as long as the sections run.
    releaseSound();
    CPowerWatcher::unlockNoSleep();
}

void CDspHostInfo::updateMemSettings()
{
    const unsigned int total = getMemTotal();
    const unsigned int maxVm = getMaxVmMem();
    CHwMemorySettings* memory = m_pHostHwInfo->getMemorySettings();
    memory->setHostRamSize(total);
    memory->setMinVmMemory(4);
    memory->setMaxVmMemory(maxVm);
    const unsigned int reserved = reservedMemoryLimit(total);
    memory->setMaxReservedMemoryLimit(reserved);
    memory->setReservedMemoryLimit(reserved);
    const unsigned int recommended = HostUtils::GetRecommendedMaxVmMemory(total);
    // The recommendation is capped by both other limits. With a total of 4096 on a processor
    // without long mode, the reserved limit is 3072 and the VM maximum 8192, so the result is at
    // most 3072.
    memory->setRecommendedMaxVmMemory(qMin(reserved, qMin(maxVm, recommended)));
    getAdvancedMemoryInfo();
}

unsigned int CDspHostInfo::getMaxVmMem()
{
    return IsProcessorSupportIA32e() ? 131072 : 8192;
}

bool CDspHostInfo::IsProcessorSupportIA32e()
{
    const unsigned int longModeBit = 1u << 29;
    // Leaf 0x80000000 returns the highest extended leaf. Leaf 0x80000001, whose EDX bit 29 reports
    // long mode, may be read only if that number is greater.
    if (HostUtils::GetCpuidEax(0x80000000, 0) <= 0x80000000)
        return false;
    return HostUtils::GetCpuidEdx(0x80000001, 0) & longModeBit;
}

// Writes the virtualisation facts first, then runs GetCpu(), and last stores the feature masks for
// virtual machines. If the host's features cannot be read, the method returns early and those
// masks are not written.
void CDspHostInfo::GetCpuCommon()
{
    CHwCpu* cpu = m_pHostHwInfo->getCpu();
    if (!cpu) {
        log_release("", kTag, 0, "CDspHostInfo::GetCpu() : CHwCpu is NULL!");
        return;
    }
    const quint64 hvt = GetHvtFeatures();
    // Both low bits are compared, so 1 passes but 3 does not. A value of 0x805 means present, with
    // nested paging (4) and unrestricted guest (0x800).
    if ((hvt & kHvtPresentMask) == 1) {
        cpu->setVtxMode(GetCpuVendor(nullptr) == CPU_VENDOR_AMD ? PHT_AMD_V : PHT_VT_X);
        cpu->setHvtNptAvail(hvt & kHvtNestedPaging);
        cpu->setHvtUnrestrictedAvail(hvt & kHvtUnrestrictedGuest);
    } else {
        cpu->setVtxMode(PHT_NONE);
    }

    GetCpu();

    _CPUID_INFO info;
    if (!GetHostCpuFeatures(&info)) {
        log_release("", kTag, 0, "CPU features initialization failed. CPU is unsupported. Vendor %s", info.szVendor);
        return;
    }
    _CPU_FEATURES_MASKS mask;
    GetDefaultVMCpuFeaturesMask(GetHvtFeatures(), &info, &mask);
    // The same mask is passed twice, as input and as output, so the default mask is adjusted in
    // place.
    AdjustCpuFeaturesCompatibility(&info, &mask, &mask);
    cpu->setFEATURES(mask.FEATURES);
    cpu->setEXT_FEATURES(mask.EXT_FEATURES);
    cpu->setEXT_80000001_ECX(mask.EXT_80000001_ECX);
    cpu->setEXT_80000001_EDX(mask.EXT_80000001_EDX);
    cpu->setEXT_80000007_EDX(mask.EXT_80000007_EDX);
    cpu->setEXT_80000008_EAX(mask.EXT_80000008_EAX);
    cpu->setEXT_00000007_EBX(mask.EXT_00000007_EBX);
    cpu->setEXT_0000000D_EAX(mask.EXT_0000000D_EAX);
}

// `vendorText` may be null; otherwise it needs room for 13 bytes. An unrecognised vendor returns 0
// but still has its text copied, and CPUID is asked again on the next call.
int CDspHostInfo::GetCpuVendor(unsigned char* vendorText)
{
    QMutexLocker lock(&vendorMutex());
    if (s_vendorCode == 0) {
        unsigned int eax = 0, ecx = 0, edx = 0, ebx = 0;
        // With EAX at 0, CPUID returns the vendor name in three registers.
        HostUtils::GetCpuid(eax, ecx, edx, ebx);
        // The name is spelled in the order EBX, EDX, ECX: "Genu", "ineI", "ntel".
        memcpy(s_vendorText, &ebx, 4);
        memcpy(s_vendorText + 4, &edx, 4);
        memcpy(s_vendorText + 8, &ecx, 4);
        s_vendorText[12] = '\0';
        if (strcmp(s_vendorText, "GenuineIntel") == 0)
            s_vendorCode = CPU_VENDOR_INTEL;
        else if (strcmp(s_vendorText, "AuthenticAMD") == 0)
            s_vendorCode = CPU_VENDOR_AMD;
    }
    if (vendorText)
        memcpy(vendorText, s_vendorText, sizeof s_vendorText);
    return s_vendorCode;
}

// The lock is held during the device call, so threads that come at the same time wait and then
// share one answer. A failure is not cached, and the next call asks the device again.
quint64 CDspHostInfo::GetHvtFeatures()
{
    QMutexLocker lock(&hvtMutex());
    if (s_hvtFeatures == kHvtNotAsked) {
        quint64 features = 0;
        if (HypIoControl(HOST_IOCTL_GET_HVT_FEATURES, &features, sizeof features) != 0) {
            log_release("", kTag, 0, "Failed to get HVT features");
            return kHvtFeaturesUnknown;
        }
        s_hvtFeatures = features;
    }
    return s_hvtFeatures;
}

// After a failure the status remains kVtdStatusNotAsked. That value is returned, and the next call
// tries the device once more.
int CDspHostInfo::GetVtdStatus()
{
    if (s_vtdStatus != kVtdStatusNotAsked)
        return s_vtdStatus;
    qint32 status = 0;
    if (HypIoControl(HOST_IOCTL_VTD_STATUS, &status, sizeof status) != 0)
        log_release("", kTag, 0, "Failed to get VT-d status");
    else
        s_vtdStatus = status;
    return s_vtdStatus;
}

// Opens the device anew for each request. Returns 0 on success, -1 when the device cannot be
// opened, and otherwise the code of the failed request.
int CDspHostInfo::HypIoControl(unsigned long code, void* arg, unsigned int size)
{
    VmDrv driver(kHypervisorNode, false);
    if (!driver.IsValid())
        return -1;
    const int rc = driver.Ioctl(code, arg, int(size), 0);
    if (rc != 0)
        log_release("", kTag, 0, "Ioctl %lu failed", code);
    return rc;
}

bool CDspHostInfo::Get64BitStatus()
{
    return osInfo_getArchitecture() == 64;
}

QString CDspHostInfo::getSystemBitness()
{
    return Get64BitStatus() ? QStringLiteral("64") : QStringLiteral("32");
}

// Prints the architecture number as it is, whereas getSystemBitness() turns everything other than
// 64 into "32".
QString CDspHostInfo::getKernelBitness()
{
    return QStringLiteral("%1").arg(osInfo_getArchitecture());
}

QString CDspHostInfo::GetOsVersionStringRepresentation()
{
    QString text;
    GetOsVersion(nullptr, &text);
    return text;
}

// After this the next calls ask the hypervisor device and CPUID again. An inventory already
// collected keeps its values.
void CDspHostInfo::resetProcessCaches()
{
    s_vtdStatus = kVtdStatusNotAsked;
    {
        // The inner block releases this lock before the vendor lock is taken, so the two are not
        // held together and no lock order has to be kept.
        QMutexLocker lock(&hvtMutex());
        s_hvtFeatures = kHvtNotAsked;
    }
    QMutexLocker lock(&vendorMutex());
    s_vendorCode = 0;
    memset(s_vendorText, 0, sizeof s_vendorText);
}
