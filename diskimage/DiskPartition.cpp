#include "diskimage/DiskPartition.h"

#include "common/Logger.h"

CDiskPartition::CDiskPartition() : CPlainImage(DIMG_TYPE_PLAIN) {}

ZLV_RESULT CDiskPartition::Create(const _Parameters&, uint32_t, const Callbacker&)
{
    return 0;
}

ZLV_RESULT CDiskPartition::FlushCache()
{
    return 0;
}

ZLV_RESULT CDiskPartition::SetCachingPolicy(uint32_t)
{
    return DIMG_E_NOT_SUPPORTED;
}

ZLV_RESULT CDiskPartition::FilterImage(const QString&, FilterAction, void*)
{
    return DIMG_E_NOT_SUPPORTED;
}

ZLV_RESULT CDiskPartition::IncreaseCapacity(uint64_t, const Callbacker&)
{
    return DIMG_E_NOT_SUPPORTED;
}

ZLV_RESULT CDiskPartition::DecreaseCapacity(uint64_t, const Callbacker&)
{
    return DIMG_E_NOT_SUPPORTED;
}

ZLV_RESULT CDiskPartition::FillDevInfo()
{
    if (!m_pCallback) {
        ZLV_LOG(0, "dimg", "Operation is not allowed for partition, opened as image");
        return DIMG_E_NO_PARENT;
    }
    m_Params.Size = m_pCallback->GetEndSector() - m_pCallback->GetStartSector();
    m_Params.BlockSize = m_pCallback->GetBlockSize();
    m_Params.Type = DIMG_TYPE_PARTITION;
    m_Params.Name = m_Path;
    return 0;
}

ZLV_RESULT CheckPartitionOverlap(const QString&, uint64_t, uint64_t, bool)
{
    return 0;
}
