#pragma once
// The Xen VM source of XenServer hosts: the VM found through the management API (libxenserver
// over the XML-RPC transport), its disk images attached read-only to the control domain and
// read there as /dev/xvdX; they are detached again when the provider goes.

#include "agent/core/xen/XenLibWrapper.h"
#include "agent/core/xen/XenVmProvider.h"

class CXenServerVmProvider : public CXenVmProvider {
public:
    explicit CXenServerVmProvider(const QString& name);
    // Detaches the disks of a ready provider.
    ~CXenServerVmProvider() override;

    bool detachDisks() override;

private:
    bool connectAndFill(CVmConfiguration& configuration);
    bool connect();
    void disconnect();
    bool login();
    bool findAndFill(CVmConfiguration& configuration);
    bool fill(xen_vm vm, CVmConfiguration& configuration);
    bool fillDisks(xen_vm vm, CVmConfiguration& configuration);
    bool fillNetwork(xen_vm vm, CVmConfiguration& configuration);
    void reportErrors();
    void clearErrors();

    // The control domain's UUID; empty when it is not found.
    QByteArray controlDomainUuid();
    // The control domain's reference (the caller frees it), or null after a log line.
    xen_vm controlDomain();
    QByteArray generateDeviceName(xen_vm dom0);
    // The control domain's VBDs (the caller frees them); false after a log line.
    bool controlDomainVbds(xen_vm dom0, xen_vbd_set** vbds);
    // The VBD of the set attached as the device, or null.
    xen_vbd vbdOfDevice(const xen_vbd_set* vbds, const QByteArray& device);
    bool isDeviceNameTaken(xen_vm dom0, const QByteArray& name, bool* failed);
    // The device name under which the image is attached; empty on failure.
    QByteArray attach(const QByteArray& vdiUuid);
    bool detach(const QByteArray& device);
    // Detaches the devices; true when every one was detached.
    bool detachAttached(const QList<QByteArray>& devices);

    // The session record this source builds; freed also when a loader's throw ends the source.
    struct SessionDeleter {
        void operator()(xen_session* session) const;
    };
    std::unique_ptr<xen_session, SessionDeleter> m_pSession;
    std::unique_ptr<CXenServerLibWrapper> m_pLibrary;
};
