#pragma once
// The Linux host partition device. Unmounting and mounting only keep the state here: this host
// has no dispatcher to do either.

#include "diskimage/DiskPartition.h"

class CNixPartition : public CDiskPartition {
public:
    CNixPartition();
    ~CNixPartition() override;

    // With DIMG_OPEN_FAKE the device is described and nothing is opened.
    DiskImageResult Open(const QString& path, uint32_t flags) override;
    DiskImageResult Close() override;
    void Release() override;

    virtual DiskImageResult Unmount();
    virtual DiskImageResult Mount();

protected:
    bool m_bUnmounted = false;
};

CDiskImageBase* CreateNixPartition(uint32_t type);
