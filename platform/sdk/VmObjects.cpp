/*
 * Keeps the process-wide table that maps handle numbers to shared objects, with a reference count
 * per handle. An entry starts at one reference in add, and the release that brings it to zero
 * erases it. Each method takes the table's mutex for its whole run, so handles may be used from
 * several threads.
 */
#include "platform/sdk/VmObjects.h"

namespace sdk {

Handles& handles()
{
    static Handles table;
    return table;
}

ZLV_HANDLE Handles::add(std::shared_ptr<Object> object)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Values count up and skip 0 and live ones, so a stale handle is refused, not mistaken.
    while (m_next == 0 || m_entries.count(m_next))
        ++m_next;
    const ZLV_HANDLE handle = m_next++;
    m_entries[handle] = {std::move(object), 1};
    return handle;
}

SdkResult Handles::addRef(ZLV_HANDLE handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(handle);
    if (it == m_entries.end())
        return SdkResult::InvalidHandle;
    ++it->second.refs;
    return SdkResult::Ok;
}

SdkResult Handles::release(ZLV_HANDLE handle)
{
    // Declared before the lock, so it is destroyed after the unlock; an object's destructor may
    // then use the table without a deadlock.
    std::shared_ptr<Object> last;   // dropped outside the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(handle);
    if (it == m_entries.end())
        return SdkResult::InvalidHandle;
    if (--it->second.refs == 0) {
        last = std::move(it->second.object);
        m_entries.erase(it);
    }
    return SdkResult::Ok;
}

size_t Handles::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

} // namespace sdk
