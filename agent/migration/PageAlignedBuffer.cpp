#include "agent/migration/PageAlignedBuffer.h"

#include <stdlib.h>

#include <limits>

namespace Utils {

// Layout of a block: one malloc; data is the first 4096-byte boundary that leaves room for a
// pointer before it, and that pointer is the block's own address, read back to free it.
namespace {

constexpr uint64_t kSlack = CPageAlignedBuffer::kAlignment - 1 + sizeof(void*);

void*& RawOf(void* data)
{
    return static_cast<void**>(data)[-1];
}

}   // namespace

CPageAlignedBuffer::~CPageAlignedBuffer()
{
    Free();
}

void* CPageAlignedBuffer::Allocate(uint64_t size)
{
    if (size == m_uiSize)
        return m_pData;
    Free();
    if (size == 0 || size > std::numeric_limits<uint32_t>::max())
        return nullptr;
    void* raw = malloc((size_t)(size + kSlack));
    if (!raw)
        return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    void* data = reinterpret_cast<void*>((first + kAlignment - 1) & ~uintptr_t(kAlignment - 1));
    RawOf(data) = raw;
    m_pData = data;
    m_uiSize = (uint32_t)size;
    return m_pData;
}

void CPageAlignedBuffer::Free()
{
    if (m_pData)
        free(RawOf(m_pData));
    m_pData = nullptr;
    m_uiSize = 0;
}

}   // namespace Utils
