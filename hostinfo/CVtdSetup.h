#pragma once
// The PCI devices that the platform's VT-d hook driver is to take over at its next start (the
// pre-hook list, /etc/zolvane/vtd.hook), and the driver's hook status of a device. Log lines go
// to "VtdSetup".

#include <QList>

struct _vtd_dev_cfg {
    int bus;
    int device;
    int function;

    bool operator==(const _vtd_dev_cfg& other) const
    {
        return bus == other.bus && device == other.device && function == other.function;
    }
};

enum VtdHookStatus : int {
    HOOK_STATUS_DRIVER_INSTALLED = 0,
    HOOK_STATUS_NOT_HOOKED = 1,
    HOOK_STATUS_HOOKED = 2,
};

// The hook driver's status request: address in, status out.
const unsigned long kVtdHookStatusRequest = 0xC008780A;
struct VtdHookRequest {
    quint8 bus;
    quint8 device;     // bits 0-4
    quint8 function;   // bits 0-2
    quint8 reserved;
    qint32 status;     // -1 before the request; the driver's answer below
};
static_assert(sizeof(VtdHookRequest) == 8, "the hook driver's request record");

// The driver's answers in the status word (not the values GetHookStatus returns).
enum VtdDriverAnswer : qint32 {
    VTD_DRIVER_HOOKED = 0,
    VTD_DRIVER_NOT_HOOKED = 1,
    VTD_DRIVER_INSTALLED = 2,
};

class CVtdSetup {
public:
    // The stored list; empty when the file is missing, unreadable or malformed.
    static QList<_vtd_dev_cfg> readDeviceList();
    // Replaces the file as a whole (an empty list leaves an empty file); false after a log line
    // when it cannot be written.
    static bool writeDeviceList(QList<_vtd_dev_cfg>& list);
    static bool addDevPrehook(int bus, int device, int function);
    static bool delDevPrehook(int bus, int device, int function);
    static bool isDevPrehook(int bus, int device, int function);
    // A VtdHookStatus; HOOK_STATUS_NOT_HOOKED when the driver is missing or does not answer.
    static int GetHookStatus(int bus, int device, int function);

    // HOOK_STATUS_HOOKED when the device is hooked already, else 0. A device the driver has not
    // taken is recorded in the pre-hook list and *rebootNeeded set.
    int HookDevice(int bus, int device, int function, bool* rebootNeeded, void* reserved);
    // Nothing to undo before a restart: always 0.
    int UnhookDevice(int bus, int device, int function, bool* rebootNeeded, void* reserved);
};
