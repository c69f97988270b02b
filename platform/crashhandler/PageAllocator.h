#pragma once
// Memory for code that may not touch the heap: zeroed anonymous pages, handed out in pieces and
// all returned together when the allocator goes.

#include <stddef.h>

namespace CrashLayer {

class PageAllocator {
public:
    PageAllocator() = default;
    ~PageAllocator();
    PageAllocator(const PageAllocator&) = delete;
    PageAllocator& operator=(const PageAllocator&) = delete;

    // Zeroed, 16-byte aligned; null when the kernel refuses more pages.
    void* alloc(size_t size);

    template <typename T>
    T* allocArray(size_t count) { return static_cast<T*>(alloc(sizeof(T) * count)); }

    // A copy of `count` items in an array with room for `capacity`; null when out of pages.
    template <typename T>
    T* grow(const T* items, size_t count, size_t capacity)
    {
        T* bigger = allocArray<T>(capacity);
        if (bigger)
            for (size_t i = 0; i < count; ++i)
                bigger[i] = items[i];
        return bigger;
    }

    static constexpr size_t kPageSize = 4096;

private:
    struct Chunk {
        Chunk* next;
        size_t size;
    };
    Chunk* m_chunks = nullptr;
    char* m_free = nullptr;
    size_t m_left = 0;
};

} // namespace CrashLayer
