// The test interface (zragent_test.h). Its calls are not journaled.

#include "platform/zragent/Library.h"
#include "platform/zragent/zragent_test.h"

#include <cstring>

using zrv::library;

ZLV_UINT32 zragent_test_live_handles(void)
{
    return library().handles().liveCount();
}

ZLV_UINT32 zragent_test_handle_refs(ZRV_HANDLE handle)
{
    return library().handles().refs(handle);
}

ZLV_INT32 zragent_test_make_event(ZLV_INT32 type, const ZLV_UINT64* params, ZLV_UINT32 count, ZRV_HANDLE* phEvent)
{
    // A null params is accepted only with a count of 0, which makes an event without values.
    if (!phEvent || (count && !params))
        return ZRV_E_INVALID_ARG;
    std::vector<zrv::EventValue> values;
    for (ZLV_UINT32 k = 0; k < count; ++k)
        values.push_back(zrv::EventValue{params[k], nullptr});
    *phEvent = library().handles().add(std::make_shared<zrv::Event>(type, std::move(values)));
    return ZRV_S_OK;
}

ZLV_INT32 zragent_test_post_event(ZRV_HANDLE hTarget, ZRV_HANDLE hEvent, ZLV_UINT32 delayMs)
{
    std::shared_ptr<zrv::Object> target = library().handles().get(hTarget);
    auto event = library().handles().as<zrv::Event>(hEvent, zrv::Kind::Event);
    // The cast of a null pointer is null too, so an empty target and an object that takes no
    // events get the same answer.
    if (!dynamic_cast<zrv::EventTarget*>(target.get()) || !event)
        return ZRV_E_INVALID_HANDLE;
    library().events().post(std::move(target), std::move(event), delayMs);
    return ZRV_S_OK;
}

ZLV_INT32 zragent_test_wait_idle(ZLV_UINT32 timeoutMs)
{
    return library().events().waitIdle(timeoutMs) ? ZRV_S_OK : ZRV_E_TIMEOUT;
}

ZLV_INT32 zragent_test_reconfig_resource(ZRV_HANDLE handle, ZLV_INT32 resource, void* buf, ZLV_UINT32* size)
{
    std::shared_ptr<zrv::ReconfigParams> params = library().handles().as<zrv::ReconfigParams>(handle, zrv::Kind::ReconfigParams);
    // The handle may name the parameters themselves or a migration, whose own parameters are then
    // used.
    if (auto migration = library().handles().as<zrv::MigrationBase>(handle, zrv::Kind::Migration))
        params = migration->reconfig;
    if (!params)
        return ZRV_E_INVALID_HANDLE;
    if (!size)
        return ZRV_E_INVALID_ARG;
    // Held until the copy is done, so that the size and the bytes belong to the same state of the
    // resource.
    std::lock_guard<std::mutex> lock(params->mutex);
    const auto it = params->resources.find(resource);
    if (it == params->resources.end())
        return ZRV_S_NO_VALUE;
    const ZLV_UINT32 needed = ZLV_UINT32(it->second.size());
    // A null buf asks for the size alone. For a resource of 10 bytes, *size 4 copies nothing, sets
    // *size to 10 and fails; *size 16 copies 10 bytes and lowers *size to 10.
    if (!buf || *size < needed) {
        *size = needed;
        return ZRV_E_BUFFER_TOO_SMALL;
    }
    memcpy(buf, it->second.data(), needed);
    *size = needed;
    return ZRV_S_OK;
}
