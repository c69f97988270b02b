#pragma once
// A disk image that the agent creates and fills (the destination of a clone).

#include <memory>

#include "platform/diskio/IoDiskImage.h"

namespace DiskImageFile {

class IDiskImageBuilder {
public:
    virtual ~IDiskImageBuilder() = default;
    // Creates and opens the image; the size is passed on as the disk API gives it.
    virtual AgentStatus Create(uint64_t size) = 0;
    // A new I/O object on the open image; null while it is closed.
    virtual std::unique_ptr<CIoDiskImage> CreateIo() = 0;
    // A failed close may mean that the image lost what was written: the copy is not done.
    virtual AgentStatus Close() = 0;
};

}   // namespace DiskImageFile
