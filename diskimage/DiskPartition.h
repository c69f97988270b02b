#pragma once
// A host partition device as a plain image (type 5), described by its parent callback.

#include "diskimage/DiskImagePlain.h"

class CDiskPartition : public CPlainImage {
public:
    CDiskPartition();

    ZLV_RESULT Create(const _Parameters& params, uint32_t flags, const Callbacker& progress) override;
    ZLV_RESULT FlushCache() override;
    ZLV_RESULT SetCachingPolicy(uint32_t policy) override;
    ZLV_RESULT FilterImage(const QString& target, FilterAction action, void* data) override;
    ZLV_RESULT IncreaseCapacity(uint64_t sectors, const Callbacker& progress) override;
    ZLV_RESULT DecreaseCapacity(uint64_t sectors, const Callbacker& progress) override;

    // Size, block size, type and name from the parent; DIMG_E_NO_PARENT without one.
    virtual ZLV_RESULT FillDevInfo();
};

// Whether a range of a device overlaps a partition in use; nothing is in use on this host.
ZLV_RESULT CheckPartitionOverlap(const QString& device, uint64_t start, uint64_t end, bool write);
