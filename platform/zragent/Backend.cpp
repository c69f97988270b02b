#include "platform/zragent/Backend.h"

#include "platform/zragent/Library.h"
#include "platform/zragent/ScenarioBackend.h"

#include "platform/sysutils/PowerBattery.h"

#include "common/Logger.h"

#include <cstring>

namespace zrv {

namespace {

const char kCategory[] = "ZRAgent";

bool named(const Call& c, const char* name)
{
    return strcmp(c.name, name) == 0;
}

} // namespace

ZLV_INT32 RefusingBackend::invoke(Call& c)
{
    log_release("", kCategory, 0, "Error: %s: %s", c.name, m_reason.c_str());
    return m_rc;
}

ZLV_INT32 hostBatteryStatus(Call& c)
{
    bool online = false;
    const err_status_t status = Utils::GetPowerBatteryStatus(online);
    if (!c.out[0].setWord(online ? ZLV_TRUE : ZLV_FALSE) || !c.out[1].setWord(status))
        return ZRV_E_INVALID_ARG;
    return ZRV_S_OK;
}

std::shared_ptr<Backend> makeBackend(const std::string& setting)
{
    static const std::string kScenario = "scenario:";
    if (setting.empty() || setting == "live") {
        log_release("", kCategory, 2, "Migration-agent backend: live");
        return makeLiveBackend();
    }
    if (setting.compare(0, kScenario.size(), kScenario) == 0) {
        const std::string path = setting.substr(kScenario.size());
        std::string error;
        std::shared_ptr<Backend> scenario = ScenarioBackend::load(path, error);
        if (scenario) {
            log_release("", kCategory, 2, "Migration-agent backend: scenario '%s'", path.c_str());
            return scenario;
        }
        log_release("", kCategory, 0, "Error: Unable to load the migration-agent scenario '%s': %s", path.c_str(),
                    error.c_str());
        return std::make_shared<RefusingBackend>(ZRV_E_FAIL, "the scenario '" + path + "' could not be loaded");
    }
    log_release("", kCategory, 0, "Error: Unknown migration-agent backend '%s' (ZLV_ZRAGENT_BACKEND)", setting.c_str());
    return std::make_shared<RefusingBackend>(ZRV_E_FAIL, "unknown migration-agent backend '" + setting + "'");
}

bool CommonBackend::invokeCommon(Call& c, ZLV_INT32& rc)
{
    if (named(c, "ZlvZRVApi_Init") || named(c, "ZlvZRVApi_Deinit"))
        rc = ZRV_S_OK;
    else if (named(c, "ZlvZRVEvent_GetType"))
        rc = eventType(c);
    else if (named(c, "ZlvZRVEvent_GetParam"))
        rc = eventParam(c);
    else if (named(c, "ZlvZRVEvtPrm_ToInt32") || named(c, "ZlvZRVEvtPrm_ToUint32"))
        rc = paramValue(c, 32);
    else if (named(c, "ZlvZRVEvtPrm_ToUint64"))
        rc = paramValue(c, 64);
    else if (named(c, "ZlvZRVEvtPrm_ToHandle"))
        rc = paramHandle(c);
    else if (named(c, "ZlvZRVMigration_RegHandler"))
        rc = registerHandler(c, Kind::Migration, false);
    else if (named(c, "ZlvZRVMigration_UnregHandler"))
        rc = registerHandler(c, Kind::Migration, true);
    else if (named(c, "ZlvZRVUdp_RegHandler"))
        rc = registerHandler(c, Kind::UdpPlugin, false);
    else if (named(c, "ZlvZRVReconfigParams_AddReconfigAction"))
        rc = addReconfigAction(c);
    else if (named(c, "ZlvZRVReconfigParams_AddReconfigResource"))
        rc = addReconfigResource(c);
    else
        return false;
    return true;
}

ZLV_INT32 CommonBackend::eventType(Call& c)
{
    const auto event = library().handles().as<Event>(c.handle(0), Kind::Event);
    if (!event)
        return ZRV_E_INVALID_HANDLE;
    return c.out[0].setWord(uint32_t(event->type)) ? ZRV_S_OK : ZRV_E_INVALID_ARG;
}

ZLV_INT32 CommonBackend::eventParam(Call& c)
{
    const auto event = library().handles().as<Event>(c.handle(0), Kind::Event);
    if (!event)
        return ZRV_E_INVALID_HANDLE;
    const uint64_t index = uint64_t(c.number(1));
    if (index >= event->params.size() || !c.out[0].p)
        return ZRV_E_INVALID_ARG;
    c.out[0].setWord(library().handles().add(std::make_shared<EventParam>(event->params[index])));
    return ZRV_S_OK;
}

ZLV_INT32 CommonBackend::paramValue(Call& c, int width)
{
    const auto param = library().handles().as<EventParam>(c.handle(0), Kind::EventParam);
    if (!param)
        return ZRV_E_INVALID_HANDLE;
    if (param->value.object)
        return ZRV_E_INVALID_ARG;
    const bool stored = width == 64 ? c.out[0].setWide(param->value.number)
                                    : c.out[0].setWord(uint32_t(param->value.number));
    return stored ? ZRV_S_OK : ZRV_E_INVALID_ARG;
}

ZLV_INT32 CommonBackend::paramHandle(Call& c)
{
    const auto param = library().handles().as<EventParam>(c.handle(0), Kind::EventParam);
    if (!param)
        return ZRV_E_INVALID_HANDLE;
    if (!param->value.object || !c.out[0].p)
        return ZRV_E_INVALID_ARG;
    c.out[0].setWord(library().handles().add(param->value.object));
    return ZRV_S_OK;
}

ZLV_INT32 CommonBackend::registerHandler(Call& c, Kind kind, bool unregister)
{
    const std::shared_ptr<Object> object = library().handles().get(c.handle(0), kind);
    auto* target = dynamic_cast<EventTarget*>(object.get());
    if (!target)
        return ZRV_E_INVALID_HANDLE;
    const auto callback = reinterpret_cast<ZRV_EVENT_CALLBACK_FN>(const_cast<void*>(c.in[1].p));
    if (unregister || !callback)
        target->slot.set(nullptr, nullptr);
    else
        target->slot.set(callback, const_cast<void*>(c.in[2].p));
    return ZRV_S_OK;
}

ZLV_INT32 CommonBackend::addReconfigAction(Call& c)
{
    const auto params = library().handles().as<ReconfigParams>(c.handle(0), Kind::ReconfigParams);
    if (!params)
        return ZRV_E_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(params->mutex);
    params->actions.push_back(ZLV_INT32(c.number(1)));
    return ZRV_S_OK;
}

ZLV_INT32 CommonBackend::addReconfigResource(Call& c)
{
    const auto params = library().handles().as<ReconfigParams>(c.handle(0), Kind::ReconfigParams);
    if (!params)
        return ZRV_E_INVALID_HANDLE;
    const In& data = c.in[3];
    if (!data.p)
        return ZRV_E_INVALID_ARG;
    std::lock_guard<std::mutex> lock(params->mutex);
    std::string& stored = params->resources[ZLV_INT32(c.number(1))];
    wipeString(stored);
    stored.assign(static_cast<const char*>(data.p), data.n);
    return ZRV_S_OK;
}

} // namespace zrv
