#pragma once
// A disk image that the agent reads: opened once, then read through I/O objects.

#include <memory>

#include "platform/diskio/IoDiskImage.h"

namespace DiskImageFile {

class IDiskImageReader {
public:
    virtual ~IDiskImageReader() = default;
    virtual AgentStatus Open() = 0;
    // A new I/O object on the open image; null while it is closed.
    virtual std::unique_ptr<CIoDiskImage> CreateIo() = 0;
    virtual AgentStatus Close() = 0;
};

}   // namespace DiskImageFile
