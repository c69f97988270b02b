#pragma once
// One open descriptor of a platform driver's control node: opened non-blocking and moved to the
// highest free number below the open-file limit (never below 16), requests sent through the
// device port with failures logged by name ("ioctl" category), closed on destruction. Objects
// are short-lived, one per request.

#include <QtGlobal>

// Request codes of the hypervisor driver. The 0x8xx codes are the inner codes of the main
// request; the others follow the Linux layout (direction, argument size, type 'x', number).
enum VmDrvRequest : unsigned long {
    IOCTL_VTD_ENUM_DEVICES = 0x82D,
    HOST_IOCTL_VM_MAIN_REQUEST = 0xC01C7801,
    HOST_IOCTL_VTD_STATUS = 0xC004781C,
    HOST_IOCTL_GET_HVT_FEATURES = 0xC008781E,
    HOST_IOCTL_INIT_HYPERVISOR = 0x40107840,
};

// The one request that takes a {code, argument} pair instead of the argument itself.
const unsigned long kVmPairedArgumentRequest = 0xC0087814;

// The main request. The driver's record is 28 bytes with a 32-bit buffer address; here the
// address is a whole pointer, so on 64-bit hosts the record is our own wider form.
struct VmMainRequest {
    quint32 code;      // inner request code
    quint32 word1;     // request-specific (the PCI list: the buffer size)
    quint32 word2;     // request-specific (the PCI list: the buffer size)
    void* buffer;
    quint32 word3;     // request-specific (0 for the PCI list)
    quint32 length;    // bytes returned in the buffer, set by the driver
    qint32 status;     // the caller sets -1, the driver its result
};
static_assert(sizeof(void*) != 4 || sizeof(VmMainRequest) == 28, "the driver's 32-bit record");

// Inner status of a main request whose buffer is too small.
const qint32 kVmStatusBufferTooSmall = qint32(0x80000008);

class VmDrv {
public:
    VmDrv() = default;
    // `flag` is passed on and not used.
    VmDrv(const char* path, bool flag);
    ~VmDrv();
    VmDrv(const VmDrv&) = delete;
    VmDrv& operator=(const VmDrv&) = delete;

    bool IsValid() const { return m_fd != -1; }
    // True when a node is open afterwards; an open object keeps its node.
    bool Open(const char* path, bool flag);
    void Close();
    // 0 on success, -1 when no node is open, else the system call's result. `size` and `vcpu`
    // only go into log lines: the driver takes the argument's size from the code.
    int Ioctl(unsigned long code, void* arg, int size, unsigned int vcpu);
    bool InitHypervisor(quint64 a, unsigned int b, unsigned int c);

    static int vm_drv_open(const char* path, bool flag);
    static int vm_drv_ioctl(int fd, unsigned long code, void* arg, int size, unsigned int vcpu);
    static void vm_drv_close(int fd);
    // The request's name for log lines; "<undefined>" for a code the driver does not know.
    static const char* IoctlName(unsigned long code);

private:
    int m_fd = -1;
};
