/*
 * Answers the agent, migration and system configuration calls from a description of a source
 * computer, m_source, instead of reaching a real one. A typical call takes m_mutex, turns the
 * handle into an object through the library's table, reads or writes a named property and stores
 * the answer in an Out slot. The mutex is not recursive: getNumber, setString, action and the
 * other helpers that lock must not be called with it held. Init comes before agentCreate, and an
 * agent before its migrations.
 */
#include "platform/zragent/ModelBackend.h"

#include "platform/zragent/Backend.h"
#include "platform/zragent/InstallFilesCopy.h"
#include "platform/zragent/Library.h"

#include "common/Logger.h"

#include <sys/stat.h>

namespace zrv {

namespace {

const char kCategory[] = "ZRAgent";

using Lock = std::lock_guard<std::mutex>;

// Turns a slot that refuses the value into ZRV_E_INVALID_ARG, the one place where most number
// answers get that code.
ZLV_INT32 storeNumber(Out& out, uint64_t value)
{
    return out.setNumber(value) ? ZRV_S_OK : ZRV_E_INVALID_ARG;
}

ZLV_INT32 storeBool(Out& out, bool value)
{
    return storeNumber(out, value ? ZLV_TRUE : ZLV_FALSE);
}

// Null for a dead handle and for one of another kind; callers answer both with
// ZRV_E_INVALID_HANDLE. The returned pointer keeps the object alive even if its handle is freed
// during the call.
template <typename T>
std::shared_ptr<T> objectAs(ZRV_HANDLE h, Kind kind)
{
    return library().handles().as<T>(h, kind);
}

// A new handle on the object in the out value.
ZLV_INT32 child(Out& out, std::shared_ptr<Object> object)
{
    if (!object)
        return ZRV_E_FAIL;
    // Tested before the handle is made: a handle that cannot be delivered could never be freed by
    // the caller and would keep its object alive.
    if (!out.p)
        return ZRV_E_INVALID_ARG;
    out.setWord(library().handles().add(std::move(object)));
    return ZRV_S_OK;
}

} // namespace

ZLV_UINT32 SDisk::selection() const
{
    // Needed before the count: with no layouts, 0 selected of 0 would otherwise read as all
    // selected.
    if (layouts.empty())
        return ownSelection;
    size_t on = 0;
    for (const auto& layout : layouts)
        on += isSelected(layout->selection);
    // With three layouts, 3 selected give true, 0 give false, and 1 or 2 give undefined. A layout
    // that is itself undefined counts as not selected.
    return on == layouts.size() ? ZLV_TERNARY_TRUE : on == 0 ? ZLV_TERNARY_FALSE : ZLV_TERNARY_UNDEFINED;
}

// Sets the disk's own value along with that of its layouts, so one call brings a mixed disk back
// to a clear answer.
void SDisk::select(bool on)
{
    ownSelection = on ? ZLV_TERNARY_TRUE : ZLV_TERNARY_FALSE;
    for (const auto& layout : layouts)
        layout->selection = ownSelection;
}

// ---- The operations most calls are ----

ZLV_INT32 ModelBackend::numberOfObject(const Object* object, const char* prop, uint64_t def, Out& out)
{
    // Object and PropHolder are unrelated bases, so only a dynamic cast leads from one to the
    // other. It gives null for a null object too, so callers may pass the result of a failed
    // handle lookup straight in.
    const auto* holder = dynamic_cast<const PropHolder*>(object);
    if (!holder)
        return ZRV_E_INVALID_HANDLE;
    uint64_t value;
    // A missing property gives the default, but a text that is no number is an error here.
    // numberOr, used elsewhere, answers the default in both cases. The text "0x8000000" reads as
    // 134217728.
    if (!numberOf(holder->props, prop, def, value))
        return ZRV_E_FAIL;
    return storeNumber(out, value);
}

// Takes the lock itself. A method that already holds it uses numberOfObject instead, since locking
// the same std::mutex twice in one thread is undefined.
ZLV_INT32 ModelBackend::getNumber(ZRV_HANDLE h, Kind kind, const char* prop, uint64_t def, Out& out)
{
    Lock lock(m_mutex);
    return numberOfObject(library().handles().get(h, kind).get(), prop, def, out);
}

ZLV_INT32 ModelBackend::getString(ZRV_HANDLE h, Kind kind, const char* prop, Out& out)
{
    Lock lock(m_mutex);
    const std::shared_ptr<Object> object = library().handles().get(h, kind);
    const auto* holder = dynamic_cast<const PropHolder*>(object.get());
    if (!holder)
        return ZRV_E_INVALID_HANDLE;
    const auto it = holder->props.find(prop);
    // Unlike a number, a text has no default: an absent property gives ZRV_S_NO_VALUE and the slot
    // is left alone.
    if (it == holder->props.end())
        return ZRV_S_NO_VALUE;
    // textOf also turns a number into decimal text, so a property stored as 5 can be read as "5".
    return out.setString(textOf(it->second));
}

ZLV_INT32 ModelBackend::setNumber(ZRV_HANDLE h, Kind kind, const char* prop, int64_t value)
{
    Lock lock(m_mutex);
    const std::shared_ptr<Object> object = library().handles().get(h, kind);
    auto* holder = dynamic_cast<PropHolder*>(object.get());
    if (!holder)
        return ZRV_E_INVALID_HANDLE;
    // Creates the property or replaces it, whatever type it had. Negative values are kept in two's
    // complement: -1 becomes 0xFFFFFFFFFFFFFFFF.
    holder->props[prop] = Prop::of(uint64_t(value));
    return ZRV_S_OK;
}

ZLV_INT32 ModelBackend::setString(ZRV_HANDLE h, Kind kind, const char* prop, const char* text)
{
    Lock lock(m_mutex);
    const std::shared_ptr<Object> object = library().handles().get(h, kind);
    auto* holder = dynamic_cast<PropHolder*>(object.get());
    if (!holder)
        return ZRV_E_INVALID_HANDLE;
    // The handle is checked first, so a bad handle with a null text gives ZRV_E_INVALID_HANDLE. An
    // empty text is accepted and stored as such.
    if (!text)
        return ZRV_E_INVALID_ARG;
    // Made in place: no temporary copy of a password is left unwiped.
    Prop value;
    value.type = Prop::Text;
    value.text.assign(text);
    // The assignment wipes the text it replaces, and `value` wipes its own copy when it goes out
    // of scope.
    holder->props[prop] = value;
    return ZRV_S_OK;
}

// Serves calls that have nothing to carry out in a model. With a null `prop` it only checks the
// handle; otherwise it also sets that property to 1 as a mark that the call was made.
ZLV_INT32 ModelBackend::action(ZRV_HANDLE h, Kind kind, const char* prop)
{
    Lock lock(m_mutex);
    const std::shared_ptr<Object> object = library().handles().get(h, kind);
    if (!object)
        return ZRV_E_INVALID_HANDLE;
    if (auto* holder = dynamic_cast<PropHolder*>(object.get()); holder && prop)
        holder->props[prop] = Prop::of(uint64_t(1));
    return ZRV_S_OK;
}

// ---- The library, events and callbacks: shared with every backend, never under the lock, as
// they may wait for a running callback that calls in here ----

ZLV_INT32 ModelBackend::apiInit(ZLV_UINT32, ZLV_UINT32, void*)
{
    return ZRV_S_OK;
}

ZLV_INT32 ModelBackend::apiDeinit()
{
    return ZRV_S_OK;
}

ZLV_INT32 ModelBackend::eventGetType(ZRV_HANDLE hEvent, OutNumber<ZLV_INT32>& type)
{
    // Works without m_mutex, like the other event calls, so that it can be used from a callback
    // while another thread is inside the model.
    const auto event = objectAs<Event>(hEvent, Kind::Event);
    if (!event)
        return ZRV_E_INVALID_HANDLE;
    return type.set(event->type) ? ZRV_S_OK : ZRV_E_INVALID_ARG;
}

ZLV_INT32 ModelBackend::eventGetParam(ZRV_HANDLE hEvent, ZLV_UINT32 nIndex, OutNumber<ZRV_HANDLE>& param)
{
    const auto event = objectAs<Event>(hEvent, Kind::Event);
    if (!event)
        return ZRV_E_INVALID_HANDLE;
    // With two parameters the valid indexes are 0 and 1. The slot is tested here, before a handle
    // exists, for the same reason as in child().
    if (nIndex >= event->params.size() || !param.p)
        return ZRV_E_INVALID_ARG;
    // Makes a new EventParam and a new handle at each call, even for the same index; the caller
    // has to free each of them.
    param.set(library().handles().add(std::make_shared<EventParam>(event->params[nIndex])));
    return ZRV_S_OK;
}

ZLV_INT32 ModelBackend::paramNumber(ZRV_HANDLE hParam, Out& out)
{
    const auto param = objectAs<EventParam>(hParam, Kind::EventParam);
    if (!param)
        return ZRV_E_INVALID_HANDLE;
    // A parameter is either an object or a number. One that carries an object has no number to
    // give and has to be read with evtPrmToHandle.
    if (param->value.object)
        return ZRV_E_INVALID_ARG;
    return storeNumber(out, param->value.number);
}

// The three number conversions differ only in the type of their slot; whether a value fits is left
// to the slot's own setNumber.
ZLV_INT32 ModelBackend::evtPrmToInt32(ZRV_HANDLE hParam, OutNumber<ZLV_INT32>& value)
{
    return paramNumber(hParam, value);
}

ZLV_INT32 ModelBackend::evtPrmToUint32(ZRV_HANDLE hParam, OutNumber<ZLV_UINT32>& value)
{
    return paramNumber(hParam, value);
}

ZLV_INT32 ModelBackend::evtPrmToUint64(ZRV_HANDLE hParam, OutNumber<ZLV_UINT64>& value)
{
    return paramNumber(hParam, value);
}

ZLV_INT32 ModelBackend::evtPrmToHandle(ZRV_HANDLE hParam, OutNumber<ZRV_HANDLE>& value)
{
    const auto param = objectAs<EventParam>(hParam, Kind::EventParam);
    if (!param)
        return ZRV_E_INVALID_HANDLE;
    // The counterpart of the test in paramNumber: a plain number cannot be turned into a handle.
    if (!param->value.object || !value.p)
        return ZRV_E_INVALID_ARG;
    value.set(library().handles().add(param->value.object));
    return ZRV_S_OK;
}

// Common to migrations and UDP plug-ins, which are both event targets. `object` must live until
// the end, since `target` is only a plain pointer into it. A null callback clears the slot
// together with the user pointer.
ZLV_INT32 ModelBackend::registerHandler(ZRV_HANDLE h, Kind kind, ZRV_EVENT_CALLBACK_FN callback, void* user)
{
    const std::shared_ptr<Object> object = library().handles().get(h, kind);
    auto* target = dynamic_cast<EventTarget*>(object.get());
    if (!target)
        return ZRV_E_INVALID_HANDLE;
    if (!callback)
        target->slot.set(nullptr, nullptr);
    else
        target->slot.set(callback, user);
    return ZRV_S_OK;
}

ZLV_INT32 ModelBackend::migrationRegHandler(ZRV_HANDLE hMigration, ZRV_EVENT_CALLBACK_FN pCallback, void* pUserData)
{
    return registerHandler(hMigration, Kind::Migration, pCallback, pUserData);
}

// The callback and user pointer passed in are not compared with the registered ones: whatever is
// registered is removed.
ZLV_INT32 ModelBackend::migrationUnregHandler(ZRV_HANDLE hMigration, ZRV_EVENT_CALLBACK_FN, void*)
{
    return registerHandler(hMigration, Kind::Migration, nullptr, nullptr);
}

// A null callback here removes the handler again, as registerHandler treats it as a removal.
ZLV_INT32 ModelBackend::udpRegHandler(ZRV_HANDLE hPlugin, ZRV_EVENT_CALLBACK_FN pCallback, void* pUserData)
{
    return registerHandler(hPlugin, Kind::UdpPlugin, pCallback, pUserData);
}

ZLV_INT32 ModelBackend::reconfigParamsAddReconfigAction(ZRV_HANDLE hParams, ZLV_INT32 nAction)
{
    const auto params = objectAs<ReconfigParams>(hParams, Kind::ReconfigParams);
    if (!params)
        return ZRV_E_INVALID_HANDLE;
    // These parameters have a mutex of their own, taken in place of m_mutex. Actions are kept in
    // the order of the calls, and repeated ones are kept too.
    Lock lock(params->mutex);
    params->actions.push_back(nAction);
    return ZRV_S_OK;
}

ZLV_INT32 ModelBackend::reconfigParamsAddReconfigResource(ZRV_HANDLE hParams, ZLV_INT32 nResource, ZLV_INT32 nFormat,
                                                          const void* pData, ZLV_UINT32 nSize)
{
    const auto params = objectAs<ReconfigParams>(hParams, Kind::ReconfigParams);
    if (!params)
        return ZRV_E_INVALID_HANDLE;
    if (!pData)
        return ZRV_E_INVALID_ARG;
    Lock lock(params->mutex);
    // One entry per resource number: a second call for the same number replaces the first. The old
    // bytes are wiped before the new ones are stored.
    std::string& stored = params->resources[nResource];
    wipeString(stored);
    // resourceSize decides from the format, the data and nSize how many bytes are kept, so the
    // stored length need not be nSize.
    stored.assign(static_cast<const char*>(pData), resourceSize(nFormat, pData, nSize));
    return ZRV_S_OK;
}

ZLV_INT32 ModelBackend::migrationGetLocalBatteryStatus(OutNumber<ZLV_BOOL>& online, OutNumber<ZRV_STATUS>& status)
{
    Lock lock(m_mutex);
    // This computer's own supplies, unless the description stands in for them.
    const Props& computer = m_source.computer;
    // One of the two properties is enough to replace the real reading. If only batteryStatus is
    // described, the supply counts as online, by the default 1.
    if (!computer.count("batteryOnline") && !computer.count("batteryStatus"))
        return hostBatteryStatus(online, status);
    const ZLV_INT32 rc = storeBool(online, numberOr(computer, "batteryOnline", 1) != 0);
    // If the first slot refuses its value, that error is returned and the status is not stored.
    return rc < 0 ? rc : storeNumber(status, numberOr(computer, "batteryStatus", ZRV_STATUS_SUCCESS));
}

// ---- Lists ----

ZLV_INT32 ModelBackend::list(Out& out, std::vector<std::shared_ptr<Object>> items)
{
    // The list is a new object with its own vector, so it keeps its length and order later on. Its
    // items are the shared objects themselves, so a change made through an item's handle is seen
    // everywhere.
    return child(out, std::make_shared<SList>(std::move(items)));
}

ZLV_INT32 ModelBackend::hndlListGetItemsCount(ZRV_HANDLE hList, OutNumber<ZLV_UINT32>& count)
{
    Lock lock(m_mutex);
    const auto items = objectAs<SList>(hList, Kind::List);
    if (!items)
        return ZRV_E_INVALID_HANDLE;
    return storeNumber(count, items->items.size());
}

// Each call makes a further handle on the same item. The item stays alive through that handle even
// after the list is freed.
ZLV_INT32 ModelBackend::hndlListGetItem(ZRV_HANDLE hList, ZLV_UINT32 nIndex, OutNumber<ZRV_HANDLE>& item)
{
    Lock lock(m_mutex);
    const auto items = objectAs<SList>(hList, Kind::List);
    if (!items)
        return ZRV_E_INVALID_HANDLE;
    if (nIndex >= items->items.size())
        return ZRV_E_INVALID_ARG;
    return child(item, items->items[nIndex]);
}

// ---- The agent ----

ZLV_INT32 ModelBackend::agentCreate(OutNumber<ZRV_HANDLE>& agentOut)
{
    Lock lock(m_mutex);
    // The library's count rises only after apiInit has succeeded, so no agent can be made before
    // or during the first Init.
    if (!library().initialised())
        return ZRV_E_NOT_INITIALIZED;
    auto agent = std::make_shared<SAgent>();
    // The agent gets its own copy of the described credentials; setting or clearing them later
    // leaves the description as it was for the next agent.
    agent->authInfo = std::make_shared<SObject>(Kind::AuthInfo, m_source.auth);
    agent->peerInfo = std::make_shared<SObject>(Kind::PeerInfo);
    // The computer's "peerModes" becomes the peer's "modes". When it is absent, peerInfoGetModes
    // falls back to its own default.
    if (m_source.computer.count("peerModes"))
        agent->peerInfo->props["modes"] = m_source.computer.at("peerModes");
    return child(agentOut, agent);
}

ZLV_INT32 ModelBackend::agentConfigure(ZRV_HANDLE hAgent, ZLV_INT32 nParam, const void* pValue, ZLV_UINT32 nSize,
                                       ZLV_UINT32)
{
    Lock lock(m_mutex);
    const auto agent = objectAs<SAgent>(hAgent, Kind::Agent);
    if (!agent)
        return ZRV_E_INVALID_HANDLE;
    // Indexed by the parameter number, so the order has to match the ZRV_AGENT_PARAM_ values. The
    // range test below must come before any use of it.
    static const char* const kParams[] = {"protocolVersion", "host", "port", "secLevel"};
    if (nParam < 0 || nParam > ZRV_AGENT_PARAM_SEC_LEVEL || !pValue)
        return ZRV_E_INVALID_ARG;
    // A host name is text (size 0: up to its terminator); the others are 4-byte values.
    if (nParam == ZRV_AGENT_PARAM_HOST) {
        // An explicit size is taken as it stands: size 4 with "server" stores "serv", while size 0
        // stores the whole word.
        const size_t size = nSize ? nSize : strlen(static_cast<const char*>(pValue));
        agent->props["host"] = Prop::of(std::string(static_cast<const char*>(pValue), size));
    } else if (nSize == sizeof(ZLV_UINT32)) {
        ZLV_UINT32 number;
        // Copied bytewise, because the caller's pointer is not bound to be aligned for a 4-byte
        // integer.
        memcpy(&number, pValue, sizeof number);
        agent->props[kParams[nParam]] = Prop::of(uint64_t(number));
    } else {
        return ZRV_E_INVALID_ARG;
    }
    return ZRV_S_OK;
}

ZLV_INT32 ModelBackend::agentIsConnected(ZRV_HANDLE hAgent, OutNumber<ZLV_BOOL>& connected)
{
    Lock lock(m_mutex);
    const auto agent = objectAs<SAgent>(hAgent, Kind::Agent);
    if (!agent)
        return ZRV_E_INVALID_HANDLE;
    bool any = false;
    // The agent holds its migrations weakly, because each migration holds its agent strongly and a
    // strong pair would never be freed. Entries whose migration is gone are passed over.
    for (const auto& weak : agent->migrations) {
        if (const auto migration = weak.lock())
            any = any || migration->connected;
    }
    return storeBool(connected, any);
}

// The caller holds m_mutex. The configuration is built at the first need and then kept, so
// selections made through disk and volume handles are the same ones that the layout count and the
// disk space sum see later.
std::shared_ptr<SSysCfg> ModelBackend::sysCfgOf(SAgent& agent)
{
    if (!agent.sysCfg)
        agent.sysCfg = makeSysCfg(m_source.os, m_source.disks, m_source.volumes);
    return agent.sysCfg;
}

// Shared by the four getters of an agent's parts; a name other than the three tested means the
// agent information. The first three parts belong to the agent, so changes through their handles
// last.
ZLV_INT32 ModelBackend::agentChild(ZRV_HANDLE hAgent, const char* which, Out& out)
{
    Lock lock(m_mutex);
    const auto agent = objectAs<SAgent>(hAgent, Kind::Agent);
    if (!agent)
        return ZRV_E_INVALID_HANDLE;
    const std::string child_ = which;
    if (child_ == "sysCfg")
        return child(out, sysCfgOf(*agent));
    if (child_ == "authInfo")
        return child(out, agent->authInfo);
    if (child_ == "peerInfo")
        return child(out, agent->peerInfo);
    // The agent the connection reached: the source computer's name and the address configured.
    Props info;
    const Props& computer = m_source.computer;
    // "hostName" wins over "name". If neither is described the property is left out, and
    // agentInfoGetHostName answers ZRV_S_NO_VALUE.
    if (computer.count("hostName") || computer.count("name"))
        info["hostName"] = computer.count("hostName") ? computer.at("hostName") : computer.at("name");
    // The host set by agentConfigure wins over the described address.
    if (agent->has("host") || computer.count("address"))
        info["hostAddress"] = agent->has("host") ? agent->props.at("host") : computer.at("address");
    // Built anew for each call, so a handle fetched earlier does not show a host configured later.
    return child(out, std::make_shared<SObject>(Kind::AgentInfo, info));
}

ZLV_INT32 ModelBackend::agentGetSysCfg(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& sysCfg)
{
    return agentChild(hAgent, "sysCfg", sysCfg);
}

ZLV_INT32 ModelBackend::agentGetPeerInfo(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& peerInfo)
{
    return agentChild(hAgent, "peerInfo", peerInfo);
}

ZLV_INT32 ModelBackend::agentGetAuthInfo(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& authInfo)
{
    return agentChild(hAgent, "authInfo", authInfo);
}

ZLV_INT32 ModelBackend::agentGetInfo(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& agentInfo)
{
    return agentChild(hAgent, "info", agentInfo);
}

// Clears the agent's own object, not a copy. Each text is wiped as its property goes, and
// afterwards authInfoGetAuthType answers ZRV_AUTH_TYPE_NONE again.
ZLV_INT32 ModelBackend::authInfoClear(ZRV_HANDLE hAuthInfo)
{
    Lock lock(m_mutex);
    const auto auth = objectAs<SObject>(hAuthInfo, Kind::AuthInfo);
    if (!auth)
        return ZRV_E_INVALID_HANDLE;
    auth->props.clear();
    return ZRV_S_OK;
}

// ---- UDP plug-ins: kept, but no agent answers a model ----

ZLV_INT32 ModelBackend::udpGetPlugin(ZRV_HANDLE hAgent, ZLV_UINT32 nIndex, OutNumber<ZRV_HANDLE>& plugin)
{
    Lock lock(m_mutex);
    const auto agent = objectAs<SAgent>(hAgent, Kind::Agent);
    if (!agent)
        return ZRV_E_INVALID_HANDLE;
    // Must come first, as nIndex then goes straight into the array of two plug-ins.
    if (nIndex != ZRV_UDP_PLUGIN_WHOISHERE && nIndex != ZRV_UDP_PLUGIN_PASSCODE)
        return ZRV_E_INVALID_ARG;
    // Made at the first request and kept by the agent, so a passcode or handler set through one
    // handle is still there when the plug-in is fetched again.
    if (!agent->plugins[nIndex])
        agent->plugins[nIndex] = std::make_shared<SUdpPlugin>(nIndex);
    return child(plugin, agent->plugins[nIndex]);
}

ZLV_INT32 ModelBackend::udpWhoIsHereLookup(ZRV_HANDLE hPlugin)
{
    Lock lock(m_mutex);
    const auto plugin = objectAs<SUdpPlugin>(hPlugin, Kind::UdpPlugin);
    if (!plugin)
        return ZRV_E_INVALID_HANDLE;
    // Only tells whether this plug-in can do a lookup; no search is started and no event follows
    // from here.
    return plugin->index == ZRV_UDP_PLUGIN_WHOISHERE ? ZRV_S_OK : ZRV_E_INVALID_ARG;
}

ZLV_INT32 ModelBackend::udpPasscodeSet(ZRV_HANDLE hPlugin, const char* sPasscode)
{
    Lock lock(m_mutex);
    const auto plugin = objectAs<SUdpPlugin>(hPlugin, Kind::UdpPlugin);
    if (!plugin)
        return ZRV_E_INVALID_HANDLE;
    // Only the passcode plug-in accepts a passcode. Null is refused, while an empty text is
    // stored.
    if (plugin->index != ZRV_UDP_PLUGIN_PASSCODE || !sPasscode)
        return ZRV_E_INVALID_ARG;
    plugin->passcode = sPasscode;
    return ZRV_S_OK;
}

ZLV_INT32 ModelBackend::udpInfoChild(ZRV_HANDLE hInfo, bool endpoint, Out& out)
{
    Lock lock(m_mutex);
    const auto info = objectAs<SUdpInfo>(hInfo, Kind::UdpWhoIsHereInfo);
    if (!info)
        return ZRV_E_INVALID_HANDLE;
    // Either part may be unset; child() answers ZRV_E_FAIL for a null object.
    return child(out, endpoint ? info->endpoint : info->iam);
}

ZLV_INT32 ModelBackend::udpWhoIsHereInfoGetEndpointInfo(ZRV_HANDLE hInfo, OutNumber<ZRV_HANDLE>& endpoint)
{
    return udpInfoChild(hInfo, true, endpoint);
}

ZLV_INT32 ModelBackend::udpWhoIsHereInfoGetIAmInfo(ZRV_HANDLE hInfo, OutNumber<ZRV_HANDLE>& iAm)
{
    return udpInfoChild(hInfo, false, iAm);
}

// ---- The migration ----

ZLV_INT32 ModelBackend::migrationCreate(ZRV_HANDLE hAgent, ZLV_UINT64, ZLV_INT32 nSide, OutNumber<ZRV_HANDLE>& out)
{
    Lock lock(m_mutex);
    // Tested before the handle, so without an Init even a wrong agent handle gives
    // ZRV_E_NOT_INITIALIZED.
    if (!library().initialised())
        return ZRV_E_NOT_INITIALIZED;
    const auto agent = objectAs<SAgent>(hAgent, Kind::Agent);
    if (!agent)
        return ZRV_E_INVALID_HANDLE;
    if (nSide != ZRV_SIDE_AGENT && nSide != ZRV_SIDE_CLIENT)
        return ZRV_E_INVALID_ARG;
    auto migration = std::make_shared<SMigration>(agent, nSide);
    // The migration starts with a copy of the computer's properties, and its setters write to that
    // copy. Two migrations of one agent therefore do not see each other's settings.
    migration->props = m_source.computer;
    migration->state = ZLV_INT32(numberOr(m_source.computer, "migrationState", 0));
    const ZLV_INT32 rc = child(out, migration);
    // Recorded only once the caller has a handle. If child() fails, the migration ends with this
    // function and the agent's list is left as it was.
    if (rc >= 0)
        agent->migrations.push_back(migration);
    return rc;
}

ZLV_INT32 ModelBackend::migrationFlag(ZRV_HANDLE hMigration, const char* which, Out& out)
{
    Lock lock(m_mutex);
    const auto migration = objectAs<SMigration>(hMigration, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    const std::string flag = which;
    // Answered from the live flag alone. A property named "connected" in the description has no
    // effect on it.
    if (flag == "connected")
        return storeBool(out, migration->connected);
    // A value the description gives wins; otherwise it follows from the migration's settings.
    uint64_t value = 0;
    // For a described flag, any value but 0 counts as true; a text that is no number gives
    // ZRV_E_FAIL and not the derived answer.
    if (migration->has(which))
        return numberOf(migration->props, which, 0, value) ? storeBool(out, value != 0) : ZRV_E_FAIL;
    const Props& props = migration->props;
    // A VM has to be created unless the source is migrated as mere data: with migrateAsData at 1
    // the answer is false, and without the property it is true.
    if (flag == "vmMustCreated")
        return storeBool(out, numberOr(props, "migrateAsData", 0) == 0);
    // Needs both conditions: the client side and the external storage type set by
    // migrationSetType. On the agent side the answer is false for any type.
    if (flag == "extStorModeOnClient")
        return storeBool(out, migration->side == ZRV_SIDE_CLIENT && numberOr(props, "type", 0) == MT_P2V_WITHIN_EXTSTOR);
    // Reached for the remaining flag, docsMigrationEnabled: true as soon as
    // migrationSetDocsMigrationMode has set a mode other than DMM_NONE.
    return storeBool(out, numberOr(props, "docsMigrationMode", DMM_NONE) != DMM_NONE);
}

ZLV_INT32 ModelBackend::migrationIsVmMustCreated(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& mustCreate)
{
    return migrationFlag(hMigration, "vmMustCreated", mustCreate);
}

ZLV_INT32 ModelBackend::migrationIsExtStorModeOnClient(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& extStor)
{
    return migrationFlag(hMigration, "extStorModeOnClient", extStor);
}

ZLV_INT32 ModelBackend::migrationIsComputerConnected(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& connected)
{
    return migrationFlag(hMigration, "connected", connected);
}

ZLV_INT32 ModelBackend::migrationIsDocsMigrationEnabled(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& enabled)
{
    return migrationFlag(hMigration, "docsMigrationEnabled", enabled);
}

ZLV_INT32 ModelBackend::migrationGetMigrationState(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& state)
{
    Lock lock(m_mutex);
    const auto migration = objectAs<SMigration>(hMigration, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    // Narrowed to 32 bits before it widens to 64, so a negative state arrives without sign
    // extension: -1 is passed on as 0xFFFFFFFF.
    return storeNumber(state, uint32_t(migration->state.load()));
}

ZLV_INT32 ModelBackend::migrationChild(ZRV_HANDLE hMigration, const char* which, Out& out)
{
    Lock lock(m_mutex);
    const auto migration = objectAs<SMigration>(hMigration, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    const std::string child_ = which;
    // The reconfiguration parameters belong to the migration, so actions added through one handle
    // are found through the next. The other two parts are made anew from the description at each
    // call.
    if (child_ == "reconfig")
        return child(out, migration->reconfig);
    if (child_ == "compatibility")
        return child(out, std::make_shared<SObject>(Kind::CompatibilityInfo, m_source.compatibility));
    return child(out, std::make_shared<SObject>(Kind::UserInfo, m_source.user));
}

ZLV_INT32 ModelBackend::migrationGetCompatibilityInfo(ZRV_HANDLE hMigration, OutNumber<ZRV_HANDLE>& info)
{
    return migrationChild(hMigration, "compatibility", info);
}

ZLV_INT32 ModelBackend::migrationGetUserInfo(ZRV_HANDLE hMigration, OutNumber<ZRV_HANDLE>& userInfo)
{
    return migrationChild(hMigration, "user", userInfo);
}

ZLV_INT32 ModelBackend::migrationGetReconfigParams(ZRV_HANDLE hMigration, OutNumber<ZRV_HANDLE>& params)
{
    return migrationChild(hMigration, "reconfig", params);
}

// Keeps the order of the computer calls: connect needs an earlier create. Close ends the
// connection but keeps the computer, so connect works again after it; clear drops both, and a new
// create is needed.
ZLV_INT32 ModelBackend::computerStep(ZRV_HANDLE hMigration, const char* which)
{
    Lock lock(m_mutex);
    const auto migration = objectAs<SMigration>(hMigration, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    const std::string step = which;
    if (step == "create") {
        migration->computerCreated = true;
    } else if (step == "connect") {
        // A success does not set `connected`. That happens in SMigration::delivered, when a
        // notification MN_CONNECT with a success status reaches the migration.
        if (!migration->computerCreated)
            return ZRV_E_WRONG_STATE;
    } else if (step == "close") {
        migration->connected = false;
    } else {
        migration->computerCreated = false;
        migration->connected = false;
    }
    return ZRV_S_OK;
}

ZLV_INT32 ModelBackend::migrationCreateComputer(ZRV_HANDLE hMigration)
{
    return computerStep(hMigration, "create");
}

ZLV_INT32 ModelBackend::migrationConnectComputer(ZRV_HANDLE hMigration)
{
    return computerStep(hMigration, "connect");
}

ZLV_INT32 ModelBackend::migrationCloseComputer(ZRV_HANDLE hMigration)
{
    return computerStep(hMigration, "close");
}

ZLV_INT32 ModelBackend::migrationClearComputer(ZRV_HANDLE hMigration)
{
    return computerStep(hMigration, "clear");
}

// There is nothing to initialize in a model, so a live migration handle is all that is asked for.
ZLV_INT32 ModelBackend::migrationInitializeComputer(ZRV_HANDLE hMigration)
{
    Lock lock(m_mutex);
    return objectAs<SMigration>(hMigration, Kind::Migration) ? ZRV_S_OK : ZRV_E_INVALID_HANDLE;
}

ZLV_INT32 ModelBackend::migrationSetZlvConfigFile(ZRV_HANDLE hMigration, const char* sPath)
{
    Lock lock(m_mutex);
    const auto migration = objectAs<SMigration>(hMigration, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    struct stat st;
    // stat follows links, so a link to a regular file is accepted and a folder is not. The file is
    // only looked at, not opened or parsed.
    if (!sPath || stat(sPath, &st) != 0 || !S_ISREG(st.st_mode)) {
        log_release("", kCategory, 0, "Error: scenario: '%s' is no VM configuration file", sPath ? sPath : "");
        return ZRV_E_INVALID_ARG;
    }
    // Also marks the migration as having a configuration file, which migrationGetVmConfigOsType
    // asks for.
    migration->props["zlvConfigFile"] = Prop::of(std::string(sPath));
    return ZRV_S_OK;
}

ZLV_INT32 ModelBackend::migrationGetVmConfigOsType(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT32>& osType)
{
    Lock lock(m_mutex);
    const auto migration = objectAs<SMigration>(hMigration, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    if (!migration->has("zlvConfigFile"))
        return ZRV_E_WRONG_STATE;
    // The answer comes from the description and not from the file. numberOfObject is used because
    // the lock is already held here.
    return numberOfObject(migration.get(), "vmConfigOsType", 0, osType);
}

ZLV_INT32 ModelBackend::migrationCaptureAllSupportedLayouts(ZRV_HANDLE hMigration)
{
    Lock lock(m_mutex);
    const auto migration = objectAs<SMigration>(hMigration, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    const auto sysCfg = sysCfgOf(*migration->agent);
    // Counts single layouts, not disks: a disk with two selected layouts and one selected volume
    // give 3, and a disk without layouts adds nothing.
    uint64_t count = 0;
    for (const auto& disk : sysCfg->disks) {
        for (const auto& layout : disk->layouts)
            count += isSelected(layout->selection);
    }
    for (const auto& volume : sysCfg->volumes)
        count += isSelected(volume->selection);
    // Replaces a described number as well. migrationGetCapturedLayoutsCount reads this property,
    // so selections changed later show only after another capture.
    migration->props["capturedLayouts"] = Prop::of(count);
    return ZRV_S_OK;
}

ZLV_INT32 ModelBackend::migrationGetDiskSpaceRequired(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT64>& bytes)
{
    Lock lock(m_mutex);
    const auto migration = objectAs<SMigration>(hMigration, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    // A described total wins over the sum, whatever is selected.
    if (migration->has("diskSpaceRequired"))
        return numberOfObject(migration.get(), "diskSpaceRequired", 0, bytes);
    // The used bytes of what is selected.
    const auto sysCfg = sysCfgOf(*migration->agent);
    // Selected layouts using 1000 and 500 bytes and a selected volume using 200 give 1700. An item
    // without a readable "used" adds 0.
    uint64_t used = 0;
    for (const auto& disk : sysCfg->disks) {
        for (const auto& layout : disk->layouts)
            used += isSelected(layout->selection) ? numberOr(layout->props, "used", 0) : 0;
    }
    for (const auto& volume : sysCfg->volumes)
        used += isSelected(volume->selection) ? numberOr(volume->props, "used", 0) : 0;
    return storeNumber(bytes, used);
}

ZLV_INT32 ModelBackend::migrationGetDocsDiskSpaceReserved(ZRV_HANDLE hMigration, ZLV_UINT64, ZLV_UINT64,
                                                          OutNumber<ZLV_UINT64>& reserved)
{
    Lock lock(m_mutex);
    const auto migration = objectAs<SMigration>(hMigration, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    // The two sizes passed in play no part; the answer is the described reserve, or 0.
    return storeNumber(reserved, numberOr(migration->props, "docsSpaceReserved", 0));
}

ZLV_INT32 ModelBackend::migrationIsSingleAccountOnSource(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& single,
                                                         OutNumber<ZRV_STATUS>& status)
{
    Lock lock(m_mutex);
    const auto migration = objectAs<SMigration>(hMigration, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    // No description means one account. 0 and 1 both count as single, and 2 or more do not.
    const ZLV_INT32 rc = storeBool(single, numberOr(migration->props, "accounts", 1) <= 1);
    return rc < 0 ? rc : storeNumber(status, ZRV_STATUS_SUCCESS);
}

ZLV_INT32 ModelBackend::migrationCopyVmOsInstallFiles(ZRV_HANDLE hMigration, const char* sSourcePath,
                                                      const char* sDestPath, OutNumber<ZRV_STATUS>& status)
{
    Lock lock(m_mutex);
    const auto migration = objectAs<SMigration>(hMigration, Kind::Migration);
    if (!migration)
        return ZRV_E_INVALID_HANDLE;
    // Null paths are refused before the description is asked, so a described status does not hide
    // a wrong call.
    if (!sSourcePath || !sDestPath)
        return ZRV_E_INVALID_ARG;
    // A description that names the status stands in for the copy.
    if (migration->props.count("copyInstallFilesStatus"))
        return storeNumber(status, numberOr(migration->props, "copyInstallFilesStatus", ZRV_STATUS_SUCCESS));
    // The outcome of the copy goes into the status slot. The return value tells only whether the
    // call itself worked, so a failed copy still comes back with ZRV_S_OK when the slot takes the
    // status.
    return storeNumber(status, copyInstallFiles(sSourcePath, sDestPath));
}

// ---- The system configuration ----

ZLV_INT32 ModelBackend::sysCfgGetVmOs(ZRV_HANDLE hSysCfg, OutNumber<ZRV_HANDLE>& osInfo)
{
    Lock lock(m_mutex);
    const auto sysCfg = objectAs<SSysCfg>(hSysCfg, Kind::SysCfg);
    return sysCfg ? child(osInfo, sysCfg->vmOs) : ZRV_E_INVALID_HANDLE;
}

ZLV_INT32 ModelBackend::sysCfgGetDiskList(ZRV_HANDLE hSysCfg, OutNumber<ZRV_HANDLE>& out)
{
    Lock lock(m_mutex);
    const auto sysCfg = objectAs<SSysCfg>(hSysCfg, Kind::SysCfg);
    // The braces copy the disks into a vector of base pointers. Having no disks gives an empty
    // list, not an error.
    return sysCfg ? list(out, {sysCfg->disks.begin(), sysCfg->disks.end()}) : ZRV_E_INVALID_HANDLE;
}

ZLV_INT32 ModelBackend::sysCfgGetVolumeList(ZRV_HANDLE hSysCfg, OutNumber<ZRV_HANDLE>& out)
{
    Lock lock(m_mutex);
    const auto sysCfg = objectAs<SSysCfg>(hSysCfg, Kind::SysCfg);
    return sysCfg ? list(out, {sysCfg->volumes.begin(), sysCfg->volumes.end()}) : ZRV_E_INVALID_HANDLE;
}

ZLV_INT32 ModelBackend::sysCfgDiskGetVolumeList(ZRV_HANDLE hDisk, OutNumber<ZRV_HANDLE>& out)
{
    Lock lock(m_mutex);
    const auto disk = objectAs<SDisk>(hDisk, Kind::Disk);
    // Lists the layouts of this one disk; volumes that are not bound to a disk are in
    // sysCfgGetVolumeList.
    return disk ? list(out, {disk->layouts.begin(), disk->layouts.end()}) : ZRV_E_INVALID_HANDLE;
}

ZLV_INT32 ModelBackend::sysCfgVolumeGetOsInfoList(ZRV_HANDLE hVolume, OutNumber<ZRV_HANDLE>& out)
{
    Lock lock(m_mutex);
    const auto volume = objectAs<SVolume>(hVolume, Kind::Volume);
    return volume ? list(out, {volume->osList.begin(), volume->osList.end()}) : ZRV_E_INVALID_HANDLE;
}

ZLV_INT32 ModelBackend::sysCfgItemGetSelection(ZRV_HANDLE hItem, OutNumber<ZLV_UINT32>& selection)
{
    Lock lock(m_mutex);
    // Looked up without a kind, since a disk and a volume are both accepted; the casts below sort
    // them and anything else is refused.
    const std::shared_ptr<Object> item = library().handles().get(hItem);
    // A disk's answer is worked out from its layouts and can be undefined, while a volume simply
    // returns its own value.
    if (const auto disk = std::dynamic_pointer_cast<SDisk>(item))
        return storeNumber(selection, disk->selection());
    if (const auto volume = std::dynamic_pointer_cast<SVolume>(item))
        return storeNumber(selection, volume->selection);
    return ZRV_E_INVALID_HANDLE;
}

ZLV_INT32 ModelBackend::sysCfgItemSetSelected(ZRV_HANDLE hItem, ZLV_BOOL bSelected)
{
    Lock lock(m_mutex);
    const std::shared_ptr<Object> item = library().handles().get(hItem);
    // Any value but 0 selects. For a disk this reaches its layouts as well, through SDisk::select.
    const bool on = bSelected != 0;
    if (const auto disk = std::dynamic_pointer_cast<SDisk>(item))
        disk->select(on);
    else if (const auto volume = std::dynamic_pointer_cast<SVolume>(item))
        volume->selection = on ? ZLV_TERNARY_TRUE : ZLV_TERNARY_FALSE;
    else
        return ZRV_E_INVALID_HANDLE;
    return ZRV_S_OK;
}

ZLV_INT32 ModelBackend::sysCfgVolumeGetFsSpace(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT64>& total,
                                               OutNumber<ZLV_UINT64>& free, OutNumber<ZLV_UINT64>& used)
{
    Lock lock(m_mutex);
    const auto volume = objectAs<SVolume>(hVolume, Kind::Volume);
    if (!volume)
        return ZRV_E_INVALID_HANDLE;
    const std::pair<Out*, const char*> values[] = {{&total, "total"}, {&free, "free"}, {&used, "used"}};
    // The slots are filled in order and the first refusal ends the call, so slots before it are
    // already written by then. The three numbers are taken as described; free and used are not
    // checked against the total.
    for (const auto& value : values) {
        const ZLV_INT32 rc = storeNumber(*value.first, numberOr(volume->props, value.second, 0));
        if (rc < 0)
            return rc;
    }
    return ZRV_S_OK;
}

// ---- Plain properties ----

ZLV_INT32 ModelBackend::agentResetSession(ZRV_HANDLE hAgent)
{
    // No session exists to be reset: the handle is checked, and the agent's settings and
    // migrations stay as they are.
    return action(hAgent, Kind::Agent, nullptr);
}

ZLV_INT32 ModelBackend::agentInfoGetHostName(ZRV_HANDLE hAgentInfo, OutString& text)
{
    return getString(hAgentInfo, Kind::AgentInfo, "hostName", text);
}

ZLV_INT32 ModelBackend::agentInfoGetHostAddress(ZRV_HANDLE hAgentInfo, OutString& text)
{
    return getString(hAgentInfo, Kind::AgentInfo, "hostAddress", text);
}

ZLV_INT32 ModelBackend::peerInfoSetProductType(ZRV_HANDLE hPeerInfo, ZLV_INT32 nProductType)
{
    return setNumber(hPeerInfo, Kind::PeerInfo, "productType", nProductType);
}

// The value comes from the computer's "peerModes", carried over in agentCreate; without it the
// answer is 1.
ZLV_INT32 ModelBackend::peerInfoGetModes(ZRV_HANDLE hPeerInfo, OutNumber<ZLV_UINT32>& modes)
{
    return getNumber(hPeerInfo, Kind::PeerInfo, "modes", 1, modes);
}

ZLV_INT32 ModelBackend::authInfoGetAuthType(ZRV_HANDLE hAuthInfo, OutNumber<ZLV_INT32>& type)
{
    return getNumber(hAuthInfo, Kind::AuthInfo, "type", ZRV_AUTH_TYPE_NONE, type);
}

// Any number is accepted and kept; it is not compared with the known types.
ZLV_INT32 ModelBackend::authInfoSetAuthType(ZRV_HANDLE hAuthInfo, ZLV_INT32 nType)
{
    return setNumber(hAuthInfo, Kind::AuthInfo, "type", nType);
}

ZLV_INT32 ModelBackend::authInfoGetUser(ZRV_HANDLE hAuthInfo, OutString& text)
{
    return getString(hAuthInfo, Kind::AuthInfo, "user", text);
}

ZLV_INT32 ModelBackend::authInfoSetUser(ZRV_HANDLE hAuthInfo, const char* sUser)
{
    return setString(hAuthInfo, Kind::AuthInfo, "user", sUser);
}

ZLV_INT32 ModelBackend::authInfoGetDomain(ZRV_HANDLE hAuthInfo, OutString& text)
{
    return getString(hAuthInfo, Kind::AuthInfo, "domain", text);
}

ZLV_INT32 ModelBackend::authInfoSetDomain(ZRV_HANDLE hAuthInfo, const char* sDomain)
{
    return setString(hAuthInfo, Kind::AuthInfo, "domain", sDomain);
}

// Gives back the text just as it was set or described. Without either the answer is
// ZRV_S_NO_VALUE, which tells an unset password from an empty one.
ZLV_INT32 ModelBackend::authInfoGetPassword(ZRV_HANDLE hAuthInfo, OutString& text)
{
    return getString(hAuthInfo, Kind::AuthInfo, "password", text);
}

ZLV_INT32 ModelBackend::authInfoSetPassword(ZRV_HANDLE hAuthInfo, const char* sPassword)
{
    return setString(hAuthInfo, Kind::AuthInfo, "password", sPassword);
}

// Kept with the credentials and removed by authInfoClear. The "digest" that
// udpPasscodeDataGetDigest reads belongs to another kind of object.
ZLV_INT32 ModelBackend::authInfoSetDigest(ZRV_HANDLE hAuthInfo, const char* sDigest)
{
    return setString(hAuthInfo, Kind::AuthInfo, "digest", sDigest);
}

ZLV_INT32 ModelBackend::authInfoSetSalt(ZRV_HANDLE hAuthInfo, const char* sSalt)
{
    return setString(hAuthInfo, Kind::AuthInfo, "salt", sSalt);
}

ZLV_INT32 ModelBackend::udpWhoIsHereInfoExtractListenAddr(ZRV_HANDLE hInfo, OutString& text)
{
    return getString(hInfo, Kind::UdpWhoIsHereInfo, "addr", text);
}

// An object without a "port" answers 1622.
ZLV_INT32 ModelBackend::udpWhoIsHereInfoExtractListenPort(ZRV_HANDLE hInfo, OutNumber<ZLV_UINT32>& port)
{
    return getNumber(hInfo, Kind::UdpWhoIsHereInfo, "port", 1622, port);
}

ZLV_INT32 ModelBackend::udpEndpointInfoGetType(ZRV_HANDLE hEndpoint, OutNumber<ZLV_INT32>& type)
{
    return getNumber(hEndpoint, Kind::UdpEndpointInfo, "type", ZRV_UDP_ENDPOINT_AGENT, type);
}

ZLV_INT32 ModelBackend::udpIAmInfoGetModes(ZRV_HANDLE hIAm, OutNumber<ZLV_UINT32>& modes)
{
    return getNumber(hIAm, Kind::UdpIAmInfo, "modes", 1, modes);
}

ZLV_INT32 ModelBackend::udpIAmInfoGetHostName(ZRV_HANDLE hIAm, OutString& text)
{
    return getString(hIAm, Kind::UdpIAmInfo, "host", text);
}

ZLV_INT32 ModelBackend::udpIAmInfoGetProtoVerUsed(ZRV_HANDLE hIAm, OutNumber<ZLV_UINT32>& version)
{
    return getNumber(hIAm, Kind::UdpIAmInfo, "proto", 9, version);
}

ZLV_INT32 ModelBackend::udpPasscodeDataGetDigest(ZRV_HANDLE hData, OutString& text)
{
    return getString(hData, Kind::UdpPasscodeData, "digest", text);
}

ZLV_INT32 ModelBackend::udpPasscodeDataGetSalt(ZRV_HANDLE hData, OutString& text)
{
    return getString(hData, Kind::UdpPasscodeData, "salt", text);
}

// Also decides migrationIsExtStorModeOnClient, which compares this property with
// MT_P2V_WITHIN_EXTSTOR.
ZLV_INT32 ModelBackend::migrationSetType(ZRV_HANDLE hMigration, ZLV_INT32 nType)
{
    return setNumber(hMigration, Kind::Migration, "type", nType);
}

ZLV_INT32 ModelBackend::migrationGetType(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& type)
{
    return getNumber(hMigration, Kind::Migration, "type", MT_UNKNOWN, type);
}

// Turns the answer of migrationIsVmMustCreated round as well, unless the description fixes that
// flag.
ZLV_INT32 ModelBackend::migrationSetMigrateAsData(ZRV_HANDLE hMigration, ZLV_BOOL bAsData)
{
    return setNumber(hMigration, Kind::Migration, "migrateAsData", bAsData);
}

ZLV_INT32 ModelBackend::migrationIsMigrateAsData(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& asData)
{
    return getNumber(hMigration, Kind::Migration, "migrateAsData", 0, asData);
}

ZLV_INT32 ModelBackend::migrationSetVmProfileType(ZRV_HANDLE hMigration, ZLV_INT32 nProfile)
{
    return setNumber(hMigration, Kind::Migration, "vmProfileType", nProfile);
}

ZLV_INT32 ModelBackend::migrationGetVmProfileType(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& profile)
{
    return getNumber(hMigration, Kind::Migration, "vmProfileType", VMP_PRODUCTIVITY, profile);
}

ZLV_INT32 ModelBackend::migrationSetBrowserSettingsMigrationEnabled(ZRV_HANDLE hMigration, ZLV_BOOL bEnabled)
{
    return setNumber(hMigration, Kind::Migration, "browserSettingsMigration", bEnabled);
}

// Leaves a mark of its own and does not touch "browserSettingsMigration", so an earlier choice
// there stays stored.
ZLV_INT32 ModelBackend::migrationSkipBrowserSettingsMigration(ZRV_HANDLE hMigration)
{
    return action(hMigration, Kind::Migration, "browserSettingsSkipped");
}

ZLV_INT32 ModelBackend::migrationSetIntegrationType(ZRV_HANDLE hMigration, ZLV_INT32 nType)
{
    return setNumber(hMigration, Kind::Migration, "integrationType", nType);
}

ZLV_INT32 ModelBackend::migrationSetSandboxed(ZRV_HANDLE hMigration, ZLV_BOOL bSandboxed)
{
    return setNumber(hMigration, Kind::Migration, "sandboxed", bSandboxed);
}

ZLV_INT32 ModelBackend::migrationTurnAppListsUpdate(ZRV_HANDLE hMigration, ZLV_BOOL bOn)
{
    return setNumber(hMigration, Kind::Migration, "appListsUpdate", bOn);
}

ZLV_INT32 ModelBackend::migrationSetVmName(ZRV_HANDLE hMigration, const char* sName)
{
    return setString(hMigration, Kind::Migration, "vmName", sName);
}

// The name is the one set last. Before any set, it is the one the description gave the migration,
// if there is one.
ZLV_INT32 ModelBackend::migrationGetVmName(ZRV_HANDLE hMigration, OutString& text)
{
    return getString(hMigration, Kind::Migration, "vmName", text);
}

ZLV_INT32 ModelBackend::migrationSetGeneralHddName(ZRV_HANDLE hMigration, const char* sName)
{
    return setString(hMigration, Kind::Migration, "generalHddName", sName);
}

ZLV_INT32 ModelBackend::migrationSetDestinationDir(ZRV_HANDLE hMigration, const char* sPath)
{
    return setString(hMigration, Kind::Migration, "destinationDir", sPath);
}

ZLV_INT32 ModelBackend::migrationGetDestinationDir(ZRV_HANDLE hMigration, OutString& text)
{
    return getString(hMigration, Kind::Migration, "destinationDir", text);
}

ZLV_INT32 ModelBackend::migrationGetInitialVmDirectory(ZRV_HANDLE hMigration, OutString& text)
{
    return getString(hMigration, Kind::Migration, "initialVmDirectory", text);
}

ZLV_INT32 ModelBackend::migrationGetTempDataDir(ZRV_HANDLE hMigration, OutString& text)
{
    return getString(hMigration, Kind::Migration, "tempDataDir", text);
}

// Reads "name" only, while the agent information prefers "hostName", so the two may differ for one
// computer.
ZLV_INT32 ModelBackend::migrationGetComputerName(ZRV_HANDLE hMigration, OutString& text)
{
    return getString(hMigration, Kind::Migration, "name", text);
}

ZLV_INT32 ModelBackend::migrationGetUserProfilesCount(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT32>& count)
{
    return getNumber(hMigration, Kind::Migration, "userProfiles", 1, count);
}

ZLV_INT32 ModelBackend::migrationCheckCredentials(ZRV_HANDLE hMigration)
{
    return action(hMigration, Kind::Migration, nullptr);
}

// No supply is looked at here: a live handle is enough for success. The readings come from
// migrationGetLocalBatteryStatus.
ZLV_INT32 ModelBackend::migrationCheckBattery(ZRV_HANDLE hMigration)
{
    return action(hMigration, Kind::Migration, nullptr);
}

// 0 before the first capture, unless the description gives a number.
ZLV_INT32 ModelBackend::migrationGetCapturedLayoutsCount(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT32>& count)
{
    return getNumber(hMigration, Kind::Migration, "capturedLayouts", 0, count);
}

// Nothing is compared: the result is the described "validateVmOs", or 2.
ZLV_INT32 ModelBackend::migrationValidateVmOs(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& result)
{
    return getNumber(hMigration, Kind::Migration, "validateVmOs", 2, result);
}

ZLV_INT32 ModelBackend::migrationHasDocsEncryptedFiles(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& encrypted)
{
    return getNumber(hMigration, Kind::Migration, "docsEncryptedFiles", 0, encrypted);
}

ZLV_INT32 ModelBackend::migrationIsDocsOnlyMigration(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& docsOnly)
{
    return getNumber(hMigration, Kind::Migration, "docsOnly", 0, docsOnly);
}

// A mode other than DMM_NONE also makes migrationIsDocsMigrationEnabled true, if the description
// leaves that flag open.
ZLV_INT32 ModelBackend::migrationSetDocsMigrationMode(ZRV_HANDLE hMigration, ZLV_INT32 nMode)
{
    return setNumber(hMigration, Kind::Migration, "docsMigrationMode", nMode);
}

ZLV_INT32 ModelBackend::migrationGetDocsMigrationMode(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& mode)
{
    return getNumber(hMigration, Kind::Migration, "docsMigrationMode", DMM_NONE, mode);
}

ZLV_INT32 ModelBackend::migrationSetExcludeDocItemsMigration(ZRV_HANDLE hMigration, ZLV_BOOL bExclude)
{
    return setNumber(hMigration, Kind::Migration, "docItemsExcluded", bExclude);
}

ZLV_INT32 ModelBackend::migrationIsDocItemsMigrationExcluded(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& excluded)
{
    return getNumber(hMigration, Kind::Migration, "docItemsExcluded", 0, excluded);
}

ZLV_INT32 ModelBackend::migrationCollectUserInfo(ZRV_HANDLE hMigration)
{
    return action(hMigration, Kind::Migration, nullptr);
}

ZLV_INT32 ModelBackend::migrationCollectDocItemsTree(ZRV_HANDLE hMigration)
{
    return action(hMigration, Kind::Migration, nullptr);
}

ZLV_INT32 ModelBackend::migrationGetDocRootPath(ZRV_HANDLE hMigration, OutString& text)
{
    return getString(hMigration, Kind::Migration, "docRootPath", text);
}

// No path is looked at or removed; only the handle is checked.
ZLV_INT32 ModelBackend::migrationRemoveInaccessiblePaths(ZRV_HANDLE hMigration)
{
    return action(hMigration, Kind::Migration, nullptr);
}

ZLV_INT32 ModelBackend::migrationGetDocsDiskSpaceRequired(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT64>& bytes)
{
    return getNumber(hMigration, Kind::Migration, "docsSpaceRequired", 0, bytes);
}

// Nothing is prepared. A described "prepareToCopyStatus" lets a failure be played through: the
// call itself succeeds and the status slot carries the error.
ZLV_INT32 ModelBackend::migrationPrepareToCopy(ZRV_HANDLE hMigration, OutNumber<ZRV_STATUS>& status)
{
    return getNumber(hMigration, Kind::Migration, "prepareToCopyStatus", ZRV_STATUS_SUCCESS, status);
}

ZLV_INT32 ModelBackend::migrationPrepareToMigrate(ZRV_HANDLE hMigration, OutNumber<ZRV_STATUS>& status)
{
    return getNumber(hMigration, Kind::Migration, "prepareToMigrateStatus", ZRV_STATUS_SUCCESS, status);
}

// Starts no work and sends no event. The state that migrationGetMigrationState reports moves only
// when a state event is delivered to the migration.
ZLV_INT32 ModelBackend::migrationMigrate(ZRV_HANDLE hMigration)
{
    return action(hMigration, Kind::Migration, nullptr);
}

ZLV_INT32 ModelBackend::migrationResume(ZRV_HANDLE hMigration)
{
    return action(hMigration, Kind::Migration, nullptr);
}

// Like migrationMigrate, it leaves state and connection alone; a caller that waits for the end
// depends on events from elsewhere.
ZLV_INT32 ModelBackend::migrationCancel(ZRV_HANDLE hMigration)
{
    return action(hMigration, Kind::Migration, nullptr);
}

ZLV_INT32 ModelBackend::migrationRemoveCreatedData(ZRV_HANDLE hMigration)
{
    return action(hMigration, Kind::Migration, nullptr);
}

ZLV_INT32 ModelBackend::migrationSaveMigrationStatistic(ZRV_HANDLE hMigration, const char* sText)
{
    return setString(hMigration, Kind::Migration, "statistic", sText);
}

// Read from a copy made when migrationGetCompatibilityInfo was called. Without a description this
// mode is off, while the features asked for by the calls below count as supported.
ZLV_INT32 ModelBackend::compatibilityInfoIsCompatibilityMode(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value)
{
    return getNumber(hInfo, Kind::CompatibilityInfo, "compatibilityMode", 0, value);
}

ZLV_INT32 ModelBackend::compatibilityInfoIsAutologonSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value)
{
    return getNumber(hInfo, Kind::CompatibilityInfo, "autologon", 1, value);
}

ZLV_INT32 ModelBackend::compatibilityInfoIsBatteryCheckSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value)
{
    return getNumber(hInfo, Kind::CompatibilityInfo, "batteryCheck", 1, value);
}

ZLV_INT32 ModelBackend::compatibilityInfoIsCollectDocItemsTreeSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value)
{
    return getNumber(hInfo, Kind::CompatibilityInfo, "docItemsTree", 1, value);
}

ZLV_INT32 ModelBackend::compatibilityInfoIsBookmarksMigrationSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value)
{
    return getNumber(hInfo, Kind::CompatibilityInfo, "bookmarks", 1, value);
}

ZLV_INT32 ModelBackend::compatibilityInfoIsCollectUserDataSupported(ZRV_HANDLE hInfo, OutNumber<ZLV_BOOL>& value)
{
    return getNumber(hInfo, Kind::CompatibilityInfo, "userData", 1, value);
}

ZLV_INT32 ModelBackend::userInfoGetName(ZRV_HANDLE hUserInfo, OutString& text)
{
    return getString(hUserInfo, Kind::UserInfo, "name", text);
}

ZLV_INT32 ModelBackend::userInfoGetDomain(ZRV_HANDLE hUserInfo, OutString& text)
{
    return getString(hUserInfo, Kind::UserInfo, "domain", text);
}

ZLV_INT32 ModelBackend::userInfoGetDisplayName(ZRV_HANDLE hUserInfo, OutString& text)
{
    return getString(hUserInfo, Kind::UserInfo, "displayName", text);
}

ZLV_INT32 ModelBackend::userInfoGetInetPrincipalName(ZRV_HANDLE hUserInfo, OutString& text)
{
    return getString(hUserInfo, Kind::UserInfo, "principal", text);
}

// Only tells that the logon could be switched on, by default yes; whether it is on is a property
// of its own, by default no.
ZLV_INT32 ModelBackend::userInfoIsAutoLogonCanEnable(ZRV_HANDLE hUserInfo, OutNumber<ZLV_BOOL>& value)
{
    return getNumber(hUserInfo, Kind::UserInfo, "autoLogonCanEnable", 1, value);
}

ZLV_INT32 ModelBackend::userInfoIsAutoLogonEnabled(ZRV_HANDLE hUserInfo, OutNumber<ZLV_BOOL>& value)
{
    return getNumber(hUserInfo, Kind::UserInfo, "autoLogonEnabled", 0, value);
}

// Disk answers come from the properties the disk was described with. A number left out is not
// counted up from the disk's place in the list: it is 0 for each such disk.
ZLV_INT32 ModelBackend::sysCfgDiskGetNumber(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT32>& number)
{
    return getNumber(hDisk, Kind::Disk, "number", 0, number);
}

// Taken as described and not added up from the layouts, so the two may disagree.
ZLV_INT32 ModelBackend::sysCfgDiskGetSize(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT64>& bytes)
{
    return getNumber(hDisk, Kind::Disk, "size", 0, bytes);
}

ZLV_INT32 ModelBackend::sysCfgDiskGetType(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT32>& type)
{
    return getNumber(hDisk, Kind::Disk, "type", 1, type);
}

ZLV_INT32 ModelBackend::sysCfgDiskGetIfaceType(ZRV_HANDLE hDisk, OutNumber<ZLV_UINT32>& ifaceType)
{
    return getNumber(hDisk, Kind::Disk, "iface", 0, ifaceType);
}

ZLV_INT32 ModelBackend::sysCfgDiskGetDevName(ZRV_HANDLE hDisk, OutString& text)
{
    return getString(hDisk, Kind::Disk, "devName", text);
}

ZLV_INT32 ModelBackend::sysCfgVolumeGetType(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& type)
{
    return getNumber(hVolume, Kind::Volume, "type", 1, type);
}

ZLV_INT32 ModelBackend::sysCfgVolumeGetSize(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT64>& bytes)
{
    return getNumber(hVolume, Kind::Volume, "size", 0, bytes);
}

ZLV_INT32 ModelBackend::sysCfgVolumeGetCustomFlags(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& flags)
{
    return getNumber(hVolume, Kind::Volume, "customFlags", 0, flags);
}

ZLV_INT32 ModelBackend::sysCfgVolumeGetPartitionType(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& type)
{
    return getNumber(hVolume, Kind::Volume, "partitionType", 0, type);
}

ZLV_INT32 ModelBackend::sysCfgVolumeGetPartitionNumber(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& number)
{
    return getNumber(hVolume, Kind::Volume, "partitionNumber", 0, number);
}

ZLV_INT32 ModelBackend::sysCfgVolumeGetFsType(ZRV_HANDLE hVolume, OutNumber<ZLV_UINT32>& fsType)
{
    return getNumber(hVolume, Kind::Volume, "fsType", 0, fsType);
}

ZLV_INT32 ModelBackend::sysCfgVolumeGetFsLabel(ZRV_HANDLE hVolume, OutString& text)
{
    return getString(hVolume, Kind::Volume, "fsLabel", text);
}

ZLV_INT32 ModelBackend::sysCfgVolumeGetDevName(ZRV_HANDLE hVolume, OutString& text)
{
    return getString(hVolume, Kind::Volume, "devName", text);
}

ZLV_INT32 ModelBackend::sysCfgVolumeGetGuid(ZRV_HANDLE hVolume, OutString& text)
{
    return getString(hVolume, Kind::Volume, "guid", text);
}

ZLV_INT32 ModelBackend::sysCfgVolumeGetMountPoint(ZRV_HANDLE hVolume, OutString& text)
{
    return getString(hVolume, Kind::Volume, "mountPoint", text);
}

// A volume described without an LVM name gives ZRV_S_NO_VALUE, which callers have to tell from an
// empty name.
ZLV_INT32 ModelBackend::sysCfgVolumeGetLvmName(ZRV_HANDLE hVolume, OutString& text)
{
    return getString(hVolume, Kind::Volume, "lvmName", text);
}

ZLV_INT32 ModelBackend::sysCfgVolumeGetLvmGroupName(ZRV_HANDLE hVolume, OutString& text)
{
    return getString(hVolume, Kind::Volume, "lvmGroup", text);
}

// Works alike for the system of the whole configuration and for those listed on a volume, as both
// are objects of the kind OsInfo.
ZLV_INT32 ModelBackend::sysCfgOsInfoGetOsType(ZRV_HANDLE hOsInfo, OutNumber<ZLV_INT32>& type)
{
    return getNumber(hOsInfo, Kind::OsInfo, "type", 0, type);
}

ZLV_INT32 ModelBackend::sysCfgOsInfoGetZlvOsVersion(ZRV_HANDLE hOsInfo, OutNumber<ZLV_UINT32>& version)
{
    return getNumber(hOsInfo, Kind::OsInfo, "version", 0, version);
}

ZLV_INT32 ModelBackend::sysCfgOsInfoGetFullName(ZRV_HANDLE hOsInfo, OutString& text)
{
    return getString(hOsInfo, Kind::OsInfo, "fullName", text);
}

ZLV_INT32 ModelBackend::sysCfgOsInfoIsReconfigDataPresent(ZRV_HANDLE hOsInfo, OutNumber<ZLV_BOOL>& value)
{
    return getNumber(hOsInfo, Kind::OsInfo, "reconfigData", 1, value);
}

ZLV_INT32 ModelBackend::sysCfgOsInfoIsX64(ZRV_HANDLE hOsInfo, OutNumber<ZLV_BOOL>& value)
{
    return getNumber(hOsInfo, Kind::OsInfo, "x64", 1, value);
}

// The default is 1, so where a volume lists several systems, the inactive ones have to be
// described with 0.
ZLV_INT32 ModelBackend::sysCfgOsInfoIsActiveOs(ZRV_HANDLE hOsInfo, OutNumber<ZLV_BOOL>& value)
{
    return getNumber(hOsInfo, Kind::OsInfo, "active", 1, value);
}

} // namespace zrv
