/*
 * Serves requests by moving a pointer through chunks mapped straight from the kernel; each chunk
 * begins with a header linking it to the previous one, and the destructor follows those links to
 * unmap them.
 */
#include "platform/crashhandler/PageAllocator.h"

#include "platform/crashhandler/Syscalls.h"

namespace CrashLayer {

namespace {
constexpr size_t kChunkSize = 64 * 1024;

size_t roundUp(size_t value, size_t unit)
{
    return (value + unit - 1) / unit * unit;
}
} // namespace

PageAllocator::~PageAllocator()
{
    while (m_chunks) {
        // The header lies inside the mapping about to go, so the link is read first.
        Chunk* next = m_chunks->next;
        sys::munmap(m_chunks, m_chunks->size);
        m_chunks = next;
    }
}

void* PageAllocator::alloc(size_t size)
{
    size = roundUp(size ? size : 1, 16);
    if (size > m_left) {
        // A request for 100 bytes becomes 112; with the 16-byte header it rounds up to 65536.
        const size_t chunkSize = roundUp(size + sizeof(Chunk), kChunkSize);
        const long address = sys::mmap(chunkSize);
        if (address < 0)
            return nullptr;
        Chunk* chunk = reinterpret_cast<Chunk*>(address);
        chunk->next = m_chunks;
        chunk->size = chunkSize;
        m_chunks = chunk;
        // The rest of the old chunk is dropped: pieces are small next to a chunk.
        m_free = reinterpret_cast<char*>(address) + roundUp(sizeof(Chunk), 16);
        m_left = chunkSize - roundUp(sizeof(Chunk), 16);
    }
    void* piece = m_free;
    m_free += size;
    m_left -= size;
    return piece;
}

} // namespace CrashLayer
