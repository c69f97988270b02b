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

    DiskImageResult Create(const _Parameters& params, uint32_t flags, const Callbacker& progress) override;
    // Up to three OpenIteration calls, stopping at the first success.
    DiskImageResult Open(const QString& path, uint32_t flags) override;
    DiskImageResult Close() override;
    void Release() override;
    DiskImageResult FlushCache() override;
    DiskImageResult SetCachingPolicy(uint32_t policy) override;
    DiskImageResult FilterImage(const QString& target, FilterAction action, void* data) override;
    DiskImageResult IncreaseCapacity(uint64_t sectors, const Callbacker& progress) override;
    DiskImageResult DecreaseCapacity(uint64_t sectors, const Callbacker& progress) override;

    virtual ICommonFile* GetFile();

    DiskImageResult OpenIteration(const QString& path, uint32_t flags);
    DiskImageResult UmountHDD();
    void RemountHDD();
    DiskImageResult GetDiskSize();
    DiskImageResult GetDiskSizeLin();
    DiskImageResult GetDiskSizeWin();
    DiskImageResult GetDiskSizeMac();
    DiskImageResult FillDiskParameters();

protected:
    QList<QString> m_UnmountedVolumes;
};

CDiskImageBase* CreatePhysicalHdd(uint32_t type);
