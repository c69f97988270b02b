#pragma once
// The one way into the library for a backend made outside it: the tests' library adds a maker for
// the backend settings it knows ("scenario:FILE") and reaches handles, events and the model
// backend through Runtime. The programs add none, so that they only ever run the live backend.

#include "platform/zragent/IZrAgentBackend.h"
#include "platform/zragent/Model.h"

#include <memory>
#include <string>

namespace zrv {

class Runtime {
public:
    // The object of a live handle; null for 0 or a freed handle.
    virtual std::shared_ptr<Object> object(ZRV_HANDLE handle) = 0;
    // A new handle on the object, holding one reference.
    virtual ZRV_HANDLE addHandle(std::shared_ptr<Object> object) = 0;
    // Handles that hold at least one reference; references held on one handle.
    virtual ZLV_UINT32 liveHandles() = 0;
    virtual ZLV_UINT32 handleRefs(ZRV_HANDLE handle) = 0;
    // Delivers the event to the target's callback from the library's thread after the delay; the
    // target is an object that is also an EventTarget.
    virtual void post(std::shared_ptr<Object> target, std::shared_ptr<Event> event, uint32_t delayMs) = 0;
    virtual bool waitIdle(uint32_t timeoutMs) = 0;
    // The model backend over this description of the source computer.
    virtual std::shared_ptr<IZrAgentBackend> makeModel(SourceComputer source) = 0;
    // A backend that answers every call with rc and a log line that gives the reason.
    virtual std::shared_ptr<IZrAgentBackend> refusing(ZLV_INT32 rc, std::string reason) = 0;
    // Live backend: ends the migration's connection to its agent as a network failure would.
    virtual ZLV_INT32 dropConnection(ZRV_HANDLE migration) = 0;

protected:
    ~Runtime() = default;
};

// Makes the backend a setting of ZLV_ZRAGENT_BACKEND names, or returns null for one it does not know.
using BackendMaker = std::shared_ptr<IZrAgentBackend> (*)(const std::string& setting, Runtime& runtime);

// Adds a maker the library asks for a setting other than "live" when it chooses its backend.
ZRV_API Runtime& addBackendMaker(BackendMaker maker);

} // namespace zrv
