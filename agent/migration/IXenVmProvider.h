#pragma once
// A stopped Xen virtual machine as a migration source: its configuration and the disk API's
// computer on its disks.

#include "platform/kestrune/Computer.h"

#include <QString>

class IXenVmProvider {
public:
    virtual ~IXenVmProvider() = default;
    // The VM configuration document's XML text; empty when there is none.
    virtual QString getVmConfiguration() = 0;
    // Gives the VM's disks back to their host; true when nothing is left attached.
    virtual bool detachDisks() = 0;
    // The disk API's computer on the VM's disks, handed to the caller (who releases it); null
    // when none could be built.
    virtual Zolvane::Kestrune::IVirtualComputer* GetVirtualComputer() = 0;
};
