/*
 * Opens a driver's control node, moves the descriptor to a high number and sends requests to it
 * through the current DevicePort. The object keeps that number in m_fd, where -1 means closed;
 * opening, closing and the validity check all turn on this value. Ioctl passes through the static
 * vm_drv_ioctl, which wraps the argument for one special code, and then looks into main requests
 * for the driver's own status. InitHypervisor goes straight to the port with a fixed record. A
 * request sent before a successful Open fails without reaching the driver.
 */
#include "hostinfo/VmDrv.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "hostinfo/deviceport/DevicePort.h"

#include <climits>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const char kTag[] = "ioctl";

// The lowest number a driver descriptor may take, and where the search starts when the
// open-file limit cannot be read or is very low.
const int kLowestDriverFd = 16;
const int kFallbackFirstFd = 64;

struct RequestName {
    unsigned long code;
    const char* name;
};

// Holds inner codes and full request codes together, because one log line may need a name of each
// kind. In a full code the size sits in the upper half: 0xC01C7801 carries 0x1C, 28 bytes, then
// 0x78 for 'x' and number 1.
const RequestName kRequestNames[] = {
    {0x802, "IOCTL_QUIT"},
    {0x803, "IOCTL_INIT_MONITOR"},
    {0x80D, "IOCTL_PMM_INIT"},
    {0x80E, "IOCTL_PMM_UNINIT"},
    {0x80F, "IOCTL_PMM_LOCK_PAGE"},
    {0x810, "IOCTL_PMM_UNLOCK_PAGE"},
    {0x812, "IOCTL_PMM_SET_MAX_MEMORY_FOR_VM"},
    {0x813, "IOCTL_ALLOC_KERNELBUFF"},
    {0x814, "IOCTL_FREE_KERNELBUFF"},
    {0x81B, "IOCTL_LOAD_MONITOR"},
    {0x822, "IOCTL_VTD_MAP_DEVICE"},
    {0x827, "IOCTL_PMM_GET_STAT"},
    {0x828, "IOCTL_STOP_LOOP"},
    {0x829, "IOCTL_PMM_SET_QUOTA"},
    {0x82A, "IOCTL_POWER_SOURCE_SWITCHED"},
    {0x82B, "IOCTL_GET_SMBIOS"},
    {0x82C, "IOCTL_VTD_USE_DEVICE"},
    {0x82D, "IOCTL_VTD_ENUM_DEVICES"},
    {0x831, "IOCTL_PMM_GET_QUOTA"},
    {0x832, "IOCTL_PMM_SET_BALLOON_SIZE"},
    {0x833, "IOCTL_PMM_GET_BALLOON_SIZE"},
    {0x834, "IOCTL_PMM_GET_MMSH_BASE"},
    {0x835, "IOCTL_PMM_WS_GET_STAT"},
    {0x836, "IOCTL_PMM_WS_RECLAIM"},
    {0x7846, "HOST_IOCTL_HYPAPI_CHECK_VERSION"},
    {0x7847, "HOST_IOCTL_HYPAPI_GET_EVENTAPI"},
    {0x40047802, "HOST_IOCTL_VM_ACTIVATE_MONITOR"},
    {0x40087803, "HOST_IOCTL_KICK_VCPU"},
    {0x40107840, "HOST_IOCTL_INIT_HYPERVISOR"},
    {0xC0047804, "HOST_IOCTL_LOCK_LPT_PORT"},
    {0xC0047805, "HOST_IOCTL_UNLOCK_LPT_PORT"},
    {0xC0047806, "HOST_IOCTL_GET_LPT_PORT_INFO"},
    {0xC004780C, "HOST_IOCTL_SET_CPU_AFFINITY"},
    {0xC0047811, "HOST_IOCTL_VTD_SUSPEND"},
    {0xC0047812, "HOST_IOCTL_VTD_RESUME"},
    {0xC0047819, "HOST_IOCTL_UPDATE_TSC_MHZ"},
    {0xC004781A, "HOST_IOCTL_VERIFY_CPU_SYMMETRY"},
    {0xC004781C, "HOST_IOCTL_VTD_STATUS"},
    {0xC004781D, "HOST_IOCTL_VTD_CAPABILITIES"},
    {0xC0087817, "HOST_IOCTL_PRAM_OPEN_STREAMS"},
    {0xC0087818, "HOST_IOCTL_PRAM_CLOSE_STREAMS"},
    {0xC008781E, "HOST_IOCTL_GET_HVT_FEATURES"},
    {0xC00C7813, "HOST_IOCTL_SET_ASYNC3_EVENT"},
    {0xC00C781F, "HOST_IOCTL_POST_INTERRUPT"},
    {0xC014780B, "HOST_IOCTL_SET_KERNEL_VARIABLE"},
    {0xC0187815, "HOST_IOCTL_PRAM_SAVE_GUESTMEM"},
    {0xC0187816, "HOST_IOCTL_PRAM_RESTORE_GUESTMEM"},
    {0xC01C7801, "HOST_IOCTL_VM_MAIN_REQUEST"},
    {0xC523780E, "HOST_IOCTL_SET_KERNEL_SYMBOLS"},
};

// The argument of the paired request: the code and the caller's argument, as whole words.
struct PairedArgument {
    quint32 code;
    void* arg;
};

// The first descriptor number to try: one below the open-file soft limit.
int firstTargetFd()
{
    struct rlimit limit = {};
    const int rc = getrlimit(RLIMIT_NOFILE, &limit);
    // Limits below 64 take this path even when the call worked. Starting above the real limit does
    // no harm: the duplications fail until the target drops below it.
    if (rc != 0 || limit.rlim_cur < rlim_t(kFallbackFirstFd)) {
        log_release("", kTag, 0, "get_max_fd() failed: err %d, rlim_curr %ld", rc, long(limit.rlim_cur));
        return kFallbackFirstFd;
    }
    // The limit is one more than the highest usable number, so 1024 gives 1023. Values beyond int,
    // such as an unlimited setting, are capped before the cast.
    return limit.rlim_cur > rlim_t(INT_MAX) ? INT_MAX - 1 : int(limit.rlim_cur - 1);
}

} // namespace

// A failed open isn't reported here; callers find out through IsValid.
VmDrv::VmDrv(const char* path, bool flag)
{
    Open(path, flag);
}

VmDrv::~VmDrv()
{
    Close();
}

bool VmDrv::Open(const char* path, bool flag)
{
    // An open object ignores the new path; to switch nodes, call Close first.
    if (IsValid())
        return true;
    m_fd = vm_drv_open(path, flag);
    return IsValid();
}

void VmDrv::Close()
{
    if (!IsValid())
        return;
    vm_drv_close(m_fd);
    // Marks the object closed, so the destructor doesn't close the number again after it may have
    // been given to another file.
    m_fd = -1;
}

// Returns a descriptor the caller must close with vm_drv_close, or -1. The first descriptor is
// closed on both ways out of the search, so only the moved copy survives.
int VmDrv::vm_drv_open(const char* path, bool)
{
    ZLV_LOG(3, kTag, "VmDrv::vm_drv_open(\"%s\")", path);
    DevicePort& port = DevicePort::current();
    const int fd = port.open(hostFilePath(path).constData(), O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return -1;

    // Driver descriptors live high, away from the numbers other code opens and closes; the
    // copies are not inherited by the programs the inventory runs.
    for (int target = firstTargetFd(); target >= kLowestDriverFd; --target) {
        // F_DUPFD_CLOEXEC gives the lowest free number at or above the target. Going down from the
        // top therefore finds the highest free one: with 1023 taken the call fails, and 1022 is
        // tried next.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, target);
        if (moved >= target) {
            log_release("", kTag, 0, "descr %d reopened to be %d", fd, moved);
            port.close(fd);
            return moved;
        }
    }
    log_release("", kTag, 0, "tulne4111_reopen() failed.");
    port.close(fd);
    return -1;
}

int VmDrv::vm_drv_ioctl(int fd, unsigned long code, void* arg, int, unsigned int)
{
    // The pair lives on this stack frame, which is enough because the driver is done with it when
    // the call returns.
    PairedArgument paired = {quint32(code), arg};
    void* argument = code == kVmPairedArgumentRequest ? &paired : arg;
    const int rc = DevicePort::current().ioctl(fd, code, argument);
    if (rc != 0)
        log_release("", kTag, 0, "vm_drv_ioctl failed with error %x", rc);
    return rc;
}

void VmDrv::vm_drv_close(int fd)
{
    DevicePort::current().close(fd);
}

const char* VmDrv::IoctlName(unsigned long code)
{
    for (const RequestName& entry : kRequestNames) {
        if (entry.code == code)
            return entry.name;
    }
    return "<undefined>";
}

int VmDrv::Ioctl(unsigned long code, void* arg, int size, unsigned int vcpu)
{
    if (!IsValid()) {
        log_release("", kTag, 0, "VmDrv::Ioctl invalid state");
        return -1;
    }
    const int rc = vm_drv_ioctl(m_fd, code, arg, size, vcpu);
    // Only a main request has a VmMainRequest behind `arg`; for other codes the pointer must not
    // be read as one.
    const VmMainRequest* request =
        code == HOST_IOCTL_VM_MAIN_REQUEST && arg ? static_cast<const VmMainRequest*>(arg) : nullptr;
    // A main request reports its own failure in the status word even when the call succeeds.
    if (rc != 0 || (request && request->status != 0)) {
        // For a main request the second name is that of the inner code; otherwise the same name
        // appears twice. SUCCESS or FAILURE speaks of the system call, and the status follows as
        // the second number.
        log_release("", kTag, 0, "   %s %s %s(code %d,%x) ptr=%p  size=0x%016x vcpu=%u", IoctlName(code),
                    IoctlName(request ? request->code : code), rc != 0 ? "FAILURE" : "SUCCESS", rc,
                    request ? unsigned(request->status) : 0u, arg, size, vcpu);
    }
    // This is the system call's result alone. After a main request, 0 doesn't mean that the driver
    // did the work: the caller must also check `status`.
    return rc;
}

bool VmDrv::InitHypervisor(quint64 a, unsigned int b, unsigned int c)
{
    if (!IsValid())
        return false;
    // The layout is fixed by the driver: 8 + 4 + 4 = 16 bytes, the 0x10 in the size part of
    // 0x40107840.
    struct {
        quint64 a;
        quint32 b;
        quint32 c;
    } record = {a, b, c};
    static_assert(sizeof record == 16, "the driver's initialization record");
    const int rc = DevicePort::current().ioctl(m_fd, HOST_IOCTL_INIT_HYPERVISOR, &record);
    if (rc == 0)
        return true;
    log_release("", kTag, 0, "VmDrv::InitHypervisor: failed to initialize hypervisor: 0x%x", rc);
    return false;
}
