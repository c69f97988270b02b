/*
 * Gives object kinds their printable names and implements the slot that holds a target's callback.
 * invoke() copies the registration and runs the callback outside the mutex, while set() swaps the
 * registration and uses generation numbers to wait out a call of an older one.
 */
#include "platform/zragent/Objects.h"

namespace zrv {

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Agent: return "agent";
    case Kind::AgentInfo: return "agent info";
    case Kind::PeerInfo: return "peer info";
    case Kind::AuthInfo: return "auth info";
    case Kind::Migration: return "migration";
    case Kind::SysCfg: return "system configuration";
    case Kind::Disk: return "disk";
    case Kind::Volume: return "volume";
    case Kind::OsInfo: return "OS info";
    case Kind::List: return "handle list";
    case Kind::CompatibilityInfo: return "compatibility info";
    case Kind::UserInfo: return "user info";
    case Kind::ReconfigParams: return "reconfiguration parameters";
    case Kind::Event: return "event";
    case Kind::EventParam: return "event parameter";
    case Kind::UdpPlugin: return "UDP plug-in";
    case Kind::UdpWhoIsHereInfo: return "who-is-here info";
    case Kind::UdpEndpointInfo: return "endpoint info";
    case Kind::UdpIAmInfo: return "'iam' info";
    case Kind::UdpPasscodeData: return "passcode data";
    }
    return "object";
}

void HandlerSlot::set(ZRV_EVENT_CALLBACK_FN callback, void* user)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_callback = callback;
    m_user = callback ? user : nullptr;
    const uint64_t mine = ++m_generation;
    // The callback that is running may itself replace the registration: it cannot wait for itself.
    if (m_running && m_runner == std::this_thread::get_id())
        return;
    // If a call of generation 3 runs and mine is 4, this waits for its end. Once a call of
    // generation 4 or later runs, the older one has ended, so the second condition lets set()
    // return.
    m_done.wait(lock, [&] { return !m_running || m_runningGeneration >= mine; });
}

bool HandlerSlot::invoke(ZRV_HANDLE hEvent)
{
    ZRV_EVENT_CALLBACK_FN callback;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_callback)
            return false;
        callback = m_callback;
        user = m_user;
        m_running = true;
        m_runningGeneration = m_generation;
        m_runner = std::this_thread::get_id();
    }
    // The mutex is free here, so the callback can itself call set() on this slot.
    callback(reinterpret_cast<void*>(uintptr_t(hEvent)), user);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_runner = std::thread::id();
    }
    // Wakes the set() calls that wait for this run to end.
    m_done.notify_all();
    return true;
}

} // namespace zrv
