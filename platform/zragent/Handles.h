#pragma once
// The table of live handles. A handle is a reference-counted name for one object; values count
// up and are not reused before the counter wraps, so a stale handle is refused, not mistaken.

#include "platform/zragent/Objects.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace zrv {

class Handles {
public:
    // A new handle on the object, holding one reference.
    ZRV_HANDLE add(std::shared_ptr<Object> object);
    // The object of a live handle; null for 0, a freed handle, or one of another kind.
    std::shared_ptr<Object> get(ZRV_HANDLE handle) const;
    std::shared_ptr<Object> get(ZRV_HANDLE handle, Kind kind) const;
    template <typename T>
    std::shared_ptr<T> as(ZRV_HANDLE handle, Kind kind) const
    {
        return std::dynamic_pointer_cast<T>(get(handle, kind));
    }

    ZLV_INT32 addRef(ZRV_HANDLE handle);
    // Drops one reference; ZRV_E_INVALID_HANDLE, logged, for a handle that holds none (0, freed
    // already, never made).
    ZLV_INT32 release(ZRV_HANDLE handle);

    ZLV_UINT32 liveCount() const;
    ZLV_UINT32 refs(ZRV_HANDLE handle) const;

private:
    struct Entry {
        std::shared_ptr<Object> object;
        ZLV_UINT32 refs;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<ZRV_HANDLE, Entry> m_entries;
    ZRV_HANDLE m_next = 1;
};

} // namespace zrv
