// The test interface (zragent_test.h), over what the migration-agent library lets this library
// reach of it (Runtime.h). Its calls are not journaled.

#include "platform/zragent/testing/ScenarioBackend.h"
#include "platform/zragent/testing/zragent_test.h"

#include <algorithm>
#include <cstring>

using zrv::testRuntime;

namespace {

// Turns plain C calls from a test into work on the runtime that testRuntime() returns. Calls that
// count handles, wait for delivery or drop a connection go straight to it. The others resolve a
// handle to a shared pointer first, through objectAs where one kind is expected: it gives null
// when the runtime has no object, the kind differs or the cast fails, and callers answer that with
// ZRV_E_INVALID_HANDLE. The shared pointer keeps the object alive for the rest of the call.
template <typename T>
std::shared_ptr<T> objectAs(ZRV_HANDLE handle, zrv::Kind kind)
{
    const std::shared_ptr<zrv::Object> object = testRuntime().object(handle);
    return object && object->kind == kind ? std::dynamic_pointer_cast<T>(object) : nullptr;
}

} // namespace

ZLV_UINT32 zragent_test_live_handles(void)
{
    return testRuntime().liveHandles();
}

ZLV_UINT32 zragent_test_handle_refs(ZRV_HANDLE handle)
{
    return testRuntime().handleRefs(handle);
}

ZLV_INT32 zragent_test_make_event(ZLV_INT32 type, const ZLV_UINT64* params, ZLV_UINT32 count, ZRV_HANDLE* phEvent)
{
    // A null array is accepted only with a count of 0, which makes an event without parameters.
    if (!phEvent || (count && !params))
        return ZRV_E_INVALID_ARG;
    std::vector<zrv::EventValue> values;
    for (ZLV_UINT32 k = 0; k < count; ++k)
        values.push_back(zrv::EventValue{params[k], nullptr});
    *phEvent = testRuntime().addHandle(std::make_shared<zrv::Event>(type, std::move(values)));
    return ZRV_S_OK;
}

ZLV_INT32 zragent_test_post_event(ZRV_HANDLE hTarget, ZRV_HANDLE hEvent, ZLV_UINT32 delayMs)
{
    std::shared_ptr<zrv::Object> target = testRuntime().object(hTarget);
    auto event = objectAs<zrv::Event>(hEvent, zrv::Kind::Event);
    // The target is judged by its EventTarget base, not by one kind, so different kinds of object
    // can receive events. The cast of a null pointer is null, so a handle without an object is
    // refused here too.
    if (!dynamic_cast<zrv::EventTarget*>(target.get()) || !event)
        return ZRV_E_INVALID_HANDLE;
    testRuntime().post(std::move(target), std::move(event), delayMs);
    return ZRV_S_OK;
}

ZLV_INT32 zragent_test_wait_idle(ZLV_UINT32 timeoutMs)
{
    return testRuntime().waitIdle(timeoutMs) ? ZRV_S_OK : ZRV_E_TIMEOUT;
}

ZLV_INT32 zragent_test_reconfig_resource(ZRV_HANDLE handle, ZLV_INT32 resource, void* buf, ZLV_UINT32* size)
{
    std::shared_ptr<zrv::ReconfigParams> params = objectAs<zrv::ReconfigParams>(handle, zrv::Kind::ReconfigParams);
    // A migration handle stands for the parameters the migration holds; if it holds none, the
    // check below refuses it like a wrong handle.
    if (auto migration = objectAs<zrv::MigrationBase>(handle, zrv::Kind::Migration))
        params = migration->reconfig;
    if (!params)
        return ZRV_E_INVALID_HANDLE;
    if (!size)
        return ZRV_E_INVALID_ARG;
    // Held until the copy is done, so the entry found cannot change between measuring and copying.
    std::lock_guard<std::mutex> lock(params->mutex);
    const auto it = params->resources.find(resource);
    if (it == params->resources.end())
        return ZRV_S_NO_VALUE;
    const ZLV_UINT32 needed = ZLV_UINT32(it->second.size());
    // A null buffer asks for the length. With 10 bytes stored and *size at 4, nothing is copied
    // and *size becomes 10, ready for a second call.
    if (!buf || *size < needed) {
        *size = needed;
        return ZRV_E_BUFFER_TOO_SMALL;
    }
    memcpy(buf, it->second.data(), needed);
    *size = needed;
    return ZRV_S_OK;
}

ZLV_INT32 zragent_test_add_disk(ZRV_HANDLE hAgent, ZLV_UINT32 number, ZLV_BOOL gpt, ZLV_UINT32 sectorSize,
                                const ZLV_UINT32* partitions, ZLV_UINT32 count)
{
    const auto agent = objectAs<zrv::SAgent>(hAgent, zrv::Kind::Agent);
    if (!agent)
        return ZRV_E_INVALID_HANDLE;
    if (count && !partitions)
        return ZRV_E_INVALID_ARG;
    // An agent without a configuration gets one here, since the disk list below is reached through
    // it.
    if (!agent->sysCfg) {
        agent->sysCfg = std::make_shared<zrv::SSysCfg>();
        agent->sysCfg->vmOs = std::make_shared<zrv::SObject>(zrv::Kind::OsInfo);
    }
    auto disk = std::make_shared<zrv::SDisk>(zrv::Props{{"number", zrv::Prop::of(number)},
                                                        {"type", zrv::Prop::of(uint64_t(1))},
                                                        {"gpt", zrv::Prop::of(gpt ? 1u : 0u)},
                                                        {"sectorSize", zrv::Prop::of(sectorSize)}});
    for (ZLV_UINT32 k = 0; k < count; ++k)
        disk->layouts.push_back(std::make_shared<zrv::SVolume>(zrv::Props{
            {"type", zrv::Prop::of(uint64_t(1))}, {"partitionNumber", zrv::Prop::of(partitions[k])}}));
    // Replaces the agent's own description of that disk, if any.
    auto& disks = agent->sysCfg->disks;
    // Runs before the new disk is added, which would otherwise match its own number. Disks with no
    // number, or one that does not convert, stay. The replacement goes to the end: adding 1 to
    // disks 0, 1, 2 leaves 0, 2, 1.
    disks.erase(std::remove_if(disks.begin(), disks.end(),
                               [&](const std::shared_ptr<zrv::SDisk>& d) {
                                   uint64_t n = 0;
                                   const auto it = d->props.find("number");
                                   return it != d->props.end() && it->second.toNumber(n) && n == number;
                               }),
                disks.end());
    disks.push_back(disk);
    return ZRV_S_OK;
}

ZLV_INT32 zragent_test_drop_connection(ZRV_HANDLE hMigration)
{
    return testRuntime().dropConnection(hMigration);
}
