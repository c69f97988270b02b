#pragma once
// A whole host disk device opened as a plain image (type 4). Opened directly when the process
// may, otherwise through descriptor passing (which needs a dispatcher this host does not have).

#include <QList>
#include <QString>

#include "diskimage/DiskImagePlain.h"

class CPhysicalHdd : public CPlainImage {
public:
    CPhysicalHdd();
    ~CPhysicalHdd() override;

    ZLV_RESULT Create(const _Parameters& params, uint32_t flags, const Callbacker& progress) override;
    // Up to three OpenIteration calls, stopping at the first success.
    ZLV_RESULT Open(const QString& path, uint32_t flags) override;
    ZLV_RESULT Close() override;
    void Release() override;
    ZLV_RESULT FlushCache() override;
    ZLV_RESULT SetCachingPolicy(uint32_t policy) override;
    ZLV_RESULT FilterImage(const QString& target, FilterAction action, void* data) override;
    ZLV_RESULT IncreaseCapacity(uint64_t sectors, const Callbacker& progress) override;
    ZLV_RESULT DecreaseCapacity(uint64_t sectors, const Callbacker& progress) override;

    virtual ICommonFile* GetFile();

    ZLV_RESULT OpenIteration(const QString& path, uint32_t flags);
    ZLV_RESULT UmountHDD();
    void RemountHDD();
    ZLV_RESULT GetDiskSize();
    ZLV_RESULT GetDiskSizeLin();
    ZLV_RESULT GetDiskSizeWin();
    ZLV_RESULT GetDiskSizeMac();
    ZLV_RESULT FillDiskParameters();

protected:
    QList<QString> m_UnmountedVolumes;
};

CDiskImageBase* CreatePhysicalHdd(uint32_t type);
