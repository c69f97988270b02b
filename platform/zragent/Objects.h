#pragma once
// Objects behind handles that every backend shares: events and their parameters, the callback
// slot of an event target, and the reconfiguration parameters of a migration. A backend derives
// its migrations and UDP plug-ins from the bases below.

#include "platform/zragent/zragent.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string.h>
#include <thread>
#include <vector>

namespace zrv {

// Overwrites the whole buffer of a string that may hold a secret, then empties it.
inline void wipeString(std::string& s)
{
    if (s.capacity())
        explicit_bzero(&s[0], s.capacity());
    s.clear();
}

enum class Kind {
    Agent, AgentInfo, PeerInfo, AuthInfo, Migration, SysCfg, Disk, Volume, OsInfo, List,
    CompatibilityInfo, UserInfo, ReconfigParams, Event, EventParam,
    UdpPlugin, UdpWhoIsHereInfo, UdpEndpointInfo, UdpIAmInfo, UdpPasscodeData,
};

const char* kindName(Kind kind);

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    const Kind kind;
};

// One parameter of an event: a number, or an object that the reader receives as a new handle.
struct EventValue {
    uint64_t number = 0;
    std::shared_ptr<Object> object;
};

struct Event : Object {
    Event(ZLV_INT32 t, std::vector<EventValue> v) : Object(Kind::Event), type(t), params(std::move(v)) {}
    const ZLV_INT32 type;
    const std::vector<EventValue> params;
};

struct EventParam : Object {
    explicit EventParam(EventValue v) : Object(Kind::EventParam), value(std::move(v)) {}
    const EventValue value;
};

// The callback registered on a target. Replacing it waits until no call of an earlier
// registration runs (unless that call is the one replacing it), so that nothing is called
// after the replacing call has returned.
class HandlerSlot {
public:
    void set(ZRV_EVENT_CALLBACK_FN callback, void* user);
    // Calls the registered callback, if any, with the event; false when none was registered.
    bool invoke(ZRV_HANDLE hEvent);

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    ZRV_EVENT_CALLBACK_FN m_callback = nullptr;
    void* m_user = nullptr;
    uint64_t m_generation = 0;
    bool m_running = false;
    uint64_t m_runningGeneration = 0;
    std::thread::id m_runner;
};

struct EventTarget {
    virtual ~EventTarget() = default;
    HandlerSlot slot;
    // Called on the library's thread before the callback sees the event.
    virtual void delivered(const Event&) {}
};

struct ReconfigParams : Object {
    ReconfigParams() : Object(Kind::ReconfigParams) {}
    // The automatic-logon resource holds a password: its bytes go before the memory does.
    ~ReconfigParams() override
    {
        for (auto& resource : resources)
            wipeString(resource.second);
    }
    std::mutex mutex;
    std::vector<ZLV_INT32> actions;
    std::map<ZLV_INT32, std::string> resources;   // the last data added per resource
};

struct MigrationBase : Object, EventTarget {
    MigrationBase() : Object(Kind::Migration) {}
    const std::shared_ptr<ReconfigParams> reconfig = std::make_shared<ReconfigParams>();
};

struct UdpPluginBase : Object, EventTarget {
    explicit UdpPluginBase(ZLV_UINT32 i) : Object(Kind::UdpPlugin), index(i) {}
    const ZLV_UINT32 index;
};

} // namespace zrv
