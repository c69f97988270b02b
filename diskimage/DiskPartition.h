#pragma once
// A host partition device as a plain image (type 5), described by its parent callback.

#include "diskimage/DiskImagePlain.h"

class CDiskPartition : public CPlainImage {
public:
    CDiskPartition();

    DiskImageResult Create(const _Parameters& params, uint32_t flags, const Callbacker& progress) override;
    DiskImageResult FlushCache() override;
    DiskImageResult SetCachingPolicy(uint32_t policy) override;
    DiskImageResult FilterImage(const QString& target, FilterAction action, void* data) override;
    DiskImageResult IncreaseCapacity(uint64_t sectors, const Callbacker& progress) override;
    DiskImageResult DecreaseCapacity(uint64_t sectors, const Callbacker& progress) override;

    // Size, block size, type and name from the parent; DiskImageResult::NoParent without one.
    virtual DiskImageResult FillDevInfo();
};

// Whether a range of a device overlaps a partition in use; nothing is in use on this host.
DiskImageResult CheckPartitionOverlap(const QString& device, uint64_t start, uint64_t end, bool write);
