#include "platform/zragent/Handles.h"

#include "common/Logger.h"

namespace zrv {

ZRV_HANDLE Handles::add(std::shared_ptr<Object> object)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ZRV_HANDLE handle = m_next++;
    while (handle == 0 || m_entries.count(handle))   // only after four billion handles
        handle = m_next++;
    m_entries.emplace(handle, Entry{std::move(object), 1});
    return handle;
}

std::shared_ptr<Object> Handles::get(ZRV_HANDLE handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(handle);
    return it == m_entries.end() ? nullptr : it->second.object;
}

std::shared_ptr<Object> Handles::get(ZRV_HANDLE handle, Kind kind) const
{
    std::shared_ptr<Object> object = get(handle);
    return object && object->kind == kind ? object : nullptr;
}

ZLV_INT32 Handles::addRef(ZRV_HANDLE handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(handle);
    if (it == m_entries.end())
        return ZRV_E_INVALID_HANDLE;
    ++it->second.refs;
    return ZRV_S_OK;
}

ZLV_INT32 Handles::release(ZRV_HANDLE handle)
{
    if (handle == 0)
        return ZRV_E_INVALID_HANDLE;
    std::shared_ptr<Object> last;   // destroyed outside the lock: it may own further objects
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_entries.find(handle);
        if (it == m_entries.end()) {
            // Handles are not reused before the counter wraps: a stale one is refused, never
            // mistaken for another object's, so the caller's fault costs only this call.
            log_release("", "ZRAgent", 0, "Error: ZlvZRVHandle_Free( %u ): the handle holds no reference", handle);
            return ZRV_E_INVALID_HANDLE;
        }
        if (--it->second.refs == 0) {
            last = std::move(it->second.object);
            m_entries.erase(it);
        }
    }
    return ZRV_S_OK;
}

ZLV_UINT32 Handles::liveCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ZLV_UINT32(m_entries.size());
}

ZLV_UINT32 Handles::refs(ZRV_HANDLE handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(handle);
    return it == m_entries.end() ? 0 : it->second.refs;
}

} // namespace zrv
