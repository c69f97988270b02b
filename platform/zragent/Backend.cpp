/*
 * Chooses the backend that answers the library's calls from a setting string, and lends makers a
 * Runtime through which they reach the library's handles and events. Makers join a mutex-guarded
 * list through addBackendMaker, and makeBackend asks them in that order once it has ruled out the
 * live backend. A setting that no maker takes still yields a backend, one that refuses each call,
 * so the failure shows up in the calls' results.
 */
#include "platform/zragent/Backend.h"

#include "platform/zragent/Library.h"
#include "platform/zragent/ModelBackend.h"
#include "platform/zragent/Runtime.h"

#include "platform/sysutils/PowerBattery.h"

#include "common/Logger.h"

#include <mutex>
#include <vector>

namespace zrv {

namespace {

const char kCategory[] = "ZRAgent";

// Keeps no state and calls library() inside each method, so one global instance can serve every
// maker.
class LibraryRuntime : public Runtime {
public:
    std::shared_ptr<Object> object(ZRV_HANDLE handle) override { return library().handles().get(handle); }
    ZRV_HANDLE addHandle(std::shared_ptr<Object> object) override { return library().handles().add(std::move(object)); }
    ZLV_UINT32 liveHandles() override { return library().handles().liveCount(); }
    ZLV_UINT32 handleRefs(ZRV_HANDLE handle) override { return library().handles().refs(handle); }
    void post(std::shared_ptr<Object> target, std::shared_ptr<Event> event, uint32_t delayMs) override
    {
        library().events().post(std::move(target), std::move(event), delayMs);
    }
    bool waitIdle(uint32_t timeoutMs) override { return library().events().waitIdle(timeoutMs); }
    std::shared_ptr<IZrAgentBackend> makeModel(SourceComputer source) override
    {
        return std::make_shared<ModelBackend>(std::move(source));
    }
    std::shared_ptr<IZrAgentBackend> refusing(ZLV_INT32 rc, std::string reason) override
    {
        return std::make_shared<RefusingBackend>(rc, std::move(reason));
    }
    ZLV_INT32 dropConnection(ZRV_HANDLE migration) override
    {
        return dropLiveConnection(*library().backend(), migration);
    }
};

LibraryRuntime g_runtime;
std::mutex g_makersMutex;
std::vector<BackendMaker> g_makers;

} // namespace

Runtime& addBackendMaker(BackendMaker maker)
{
    std::lock_guard<std::mutex> lock(g_makersMutex);
    g_makers.push_back(maker);
    return g_runtime;
}

// The continuation is left unnamed and never run, since the constructor gives the base a null
// inner backend. Out slots stay unwritten; the caller gets only m_rc.
ZLV_INT32 RefusingBackend::around(const CallRecord& call, const std::function<ZLV_INT32()>&)
{
    log_release("", kCategory, 0, "Error: %s: %s", call.name, m_reason.c_str());
    return m_rc;
}

ZLV_INT32 hostBatteryStatus(Out& online, Out& status)
{
    bool onLine = false;
    const err_status_t read = Utils::GetPowerBatteryStatus(onLine);
    // The read's own status travels in the second slot, so a failed read still returns ZRV_S_OK
    // here. The error means a null out-parameter; a null first one leaves the second unwritten.
    if (!online.setWord(onLine ? ZLV_TRUE : ZLV_FALSE) || !status.setWord(read))
        return ZRV_E_INVALID_ARG;
    return ZRV_S_OK;
}

std::shared_ptr<IZrAgentBackend> makeBackend(const std::string& setting)
{
    // Tested before the makers, so none of them can take over the empty setting or "live".
    if (setting.empty() || setting == "live") {
        log_release("", kCategory, 2, "Migration-agent backend: live");
        return makeLiveBackend();
    }
    // Copied under the lock and called outside it, so a maker may itself call addBackendMaker
    // without deadlocking.
    std::vector<BackendMaker> makers;
    {
        std::lock_guard<std::mutex> lock(g_makersMutex);
        makers = g_makers;
    }
    for (BackendMaker maker : makers) {
        if (std::shared_ptr<IZrAgentBackend> made = maker(setting, g_runtime))
            return made;
    }
    log_release("", kCategory, 0, "Error: Unknown migration-agent backend '%s' (ZLV_ZRAGENT_BACKEND)", setting.c_str());
    return std::make_shared<RefusingBackend>(ZRV_E_FAIL, "unknown migration-agent backend '" + setting + "'");
}

} // namespace zrv
