#pragma once
// The Xen VM source of SLES hosts: the domain found through libvirt, or through virsh when
// libvirt cannot be used, and its disks read at their host paths.

#include "agent/core/xen/XenLibWrapper.h"
#include "agent/core/xen/XenVmProvider.h"

class CXenSlesVmProvider : public CXenVmProvider {
public:
    explicit CXenSlesVmProvider(const QString& name);
    ~CXenSlesVmProvider() override;

    bool detachDisks() override { return true; }

private:
    // The domain's XML description; empty when the way fails.
    QString libvirtDescription();
    QString virshDescription();
    QString findDefinedDomain();
    void reportLastError();
    void closeConnection();

    virConnectPtr m_pConnection = nullptr;
    std::unique_ptr<CXenSlesLibWrapper> m_pLibrary;
};
