#pragma once
// A heap block whose data starts on a 4096-byte boundary: the I/O block of the migration entries.

#include <stdint.h>

namespace Utils {

class CPageAlignedBuffer {
public:
    static constexpr uint32_t kAlignment = 4096;

    CPageAlignedBuffer() = default;
    CPageAlignedBuffer(const CPageAlignedBuffer&) = delete;
    CPageAlignedBuffer& operator=(const CPageAlignedBuffer&) = delete;
    virtual ~CPageAlignedBuffer();

    // Gives a block of the size: the same block, contents kept, when the size is unchanged; else
    // a new one. Null when the size is 0, above 32 bits or cannot be had: the buffer is then empty.
    void* Allocate(uint64_t size);
    void Free();

    void* Data() const { return m_pData; }
    uint32_t Size() const { return m_uiSize; }

private:
    void* m_pData = nullptr;
    uint32_t m_uiSize = 0;
};

}   // namespace Utils
