/*
 * Adapts the plain image to a device whose size is set from outside: creating and flushing do
 * nothing and succeed, while resizing, filtering and caching changes are refused. FillDevInfo
 * takes the geometry from the parent callback instead of a file size.
 */
#include "diskimage/DiskPartition.h"

#include "common/Logger.h"

// Passing type 1 means the inherited Open applies its size limits here too.
CDiskPartition::CDiskPartition() : CPlainImage(DIMG_TYPE_PLAIN) {}

DiskImageResult CDiskPartition::Create(const _Parameters&, uint32_t, const Callbacker&)
{
    return DiskImageResult::Ok;
}

DiskImageResult CDiskPartition::FlushCache()
{
    return DiskImageResult::Ok;
}

DiskImageResult CDiskPartition::SetCachingPolicy(uint32_t)
{
    return DiskImageResult::NotSupported;
}

DiskImageResult CDiskPartition::FilterImage(const QString&, FilterAction, void*)
{
    return DiskImageResult::NotSupported;
}

DiskImageResult CDiskPartition::IncreaseCapacity(uint64_t, const Callbacker&)
{
    return DiskImageResult::NotSupported;
}

DiskImageResult CDiskPartition::DecreaseCapacity(uint64_t, const Callbacker&)
{
    return DiskImageResult::NotSupported;
}

DiskImageResult CDiskPartition::FillDevInfo()
{
    if (!m_pCallback) {
        ZLV_LOG(0, "dimg", "Operation is not allowed for partition, opened as image");
        return DiskImageResult::NoParent;
    }
    // The end sector is exclusive: 2048 to 206848 gives 204800 sectors, 100 MiB.
    m_Params.Size = m_pCallback->GetEndSector() - m_pCallback->GetStartSector();
    m_Params.BlockSize = m_pCallback->GetBlockSize();
    m_Params.Type = DIMG_TYPE_PARTITION;
    // m_Path is set by Open, which also fills m_Params with plain values, so this has to run after
    // it.
    m_Params.Name = m_Path;
    return DiskImageResult::Ok;
}

DiskImageResult CheckPartitionOverlap(const QString&, uint64_t, uint64_t, bool)
{
    return DiskImageResult::Ok;
}
