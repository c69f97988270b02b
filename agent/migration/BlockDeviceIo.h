#pragma once
// Sector I/O on an open local block device or plain file.

#include <sys/stat.h>

#include "platform/diskio/IoDiskImage.h"

namespace DiskImageFile {

// The kernel requests that reading a device's parameters makes; each returns 0 or an errno value.
// Tests put their own in place to play devices that this machine cannot make.
class IBlockDeviceQueries {
public:
    virtual ~IBlockDeviceQueries() = default;
    virtual int Stat(int fd, struct stat64& st) const = 0;
    virtual int SectorSize(int fd, int& bytes) const = 0;              // BLKSSZGET
    virtual int SizeIn512Sectors(int fd, long& sectors) const = 0;     // BLKGETSIZE
    virtual int SizeInBytes(int fd, uint64_t& bytes) const = 0;        // BLKGETSIZE64

    static const IBlockDeviceQueries& Kernel();
};

// Transfers need the sector size that a successful GetParams keeps; before that they fail.
// The descriptor belongs to the CBlockDevice that made the object, which must outlive it.
class CBlockDeviceIo : public CIoDiskImage {
public:
    explicit CBlockDeviceIo(int fd, const IBlockDeviceQueries& queries = IBlockDeviceQueries::Kernel());

    AgentStatus Read(uint64_t start, void* buffer, uint64_t count) override;
    AgentStatus Write(uint64_t start, const void* buffer, uint64_t count) override;
    bool GetParams(DiskParameters& out) override;
    bool Flush() override;

private:
    bool GetDeviceSize(uint64_t& sectors512) const;
    AgentStatus Transfer(bool write, uint64_t start, void* buffer, uint64_t count);

    int m_nFd;
    const IBlockDeviceQueries& m_Queries;
    DiskParameters m_Params = {};
    bool m_bHaveParams = false;
};

}   // namespace DiskImageFile
