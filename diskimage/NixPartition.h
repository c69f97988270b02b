#pragma once
// The Linux host partition device. Unmounting and mounting only keep the state here: this host
// has no dispatcher to do either.

#include "diskimage/DiskPartition.h"

class CNixPartition : public CDiskPartition {
public:
    CNixPartition();
    ~CNixPartition() override;

    // With DIMG_OPEN_FAKE the device is described and nothing is opened.
    ZLV_RESULT Open(const QString& path, uint32_t flags) override;
    ZLV_RESULT Close() override;
    void Release() override;

    virtual ZLV_RESULT Unmount();
    virtual ZLV_RESULT Mount();

protected:
    bool m_bUnmounted = false;
};

CDiskImageBase* CreateNixPartition(uint32_t type);
