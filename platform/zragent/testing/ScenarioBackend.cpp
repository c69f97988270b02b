#include "platform/zragent/testing/ScenarioBackend.h"

#include "platform/zragent/CallDecorator.h"
#include "platform/zragent/testing/Scenario.h"

#include "common/Logger.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace zrv {

namespace {

const char kCategory[] = "ZRAgent";

std::shared_ptr<SUdpInfo> makeUdpInfo(const Props& p)
{
    auto info = std::make_shared<SUdpInfo>(Props{});
    for (const char* name : {"addr", "port"}) {
        if (p.count(name))
            info->props[name] = p.at(name);
    }
    info->endpoint = std::make_shared<SObject>(Kind::UdpEndpointInfo,
                                               Props{{"type", Prop::of(numberOr(p, "endpoint", ZRV_UDP_ENDPOINT_AGENT))}});
    info->iam = std::make_shared<SObject>(Kind::UdpIAmInfo);
    for (const char* name : {"modes", "host", "proto"}) {
        if (p.count(name))
            info->iam->props[name] = p.at(name);
    }
    return info;
}

// What the scenario's source computer does beyond the model's plain values: the agents the
// who-is-here plug-in hears, the passcode requests that arrive while a passcode is on offer, and
// the disks each InitializeComputer finds.
class ScenarioSource : public CallDecorator {
public:
    ScenarioSource(std::shared_ptr<IZrAgentBackend> model, std::shared_ptr<const Scenario> scenario, Runtime& runtime)
        : CallDecorator(std::move(model)), m_scenario(std::move(scenario)), m_runtime(runtime) {}

    ZLV_INT32 udpWhoIsHereLookup(ZRV_HANDLE hPlugin) override
    {
        const ZLV_INT32 rc = inner()->udpWhoIsHereLookup(hPlugin);
        if (rc < 0)
            return rc;
        const std::shared_ptr<Object> plugin = m_runtime.object(hPlugin);
        for (const Props& agent : m_scenario->whoIsHere) {
            std::vector<EventValue> params{{numberOr(agent, "packet", ZRV_UDP_PACKET_IAM), nullptr},
                                           {0, makeUdpInfo(agent)}};
            m_runtime.post(plugin, std::make_shared<Event>(ZRV_EVENT_UDP_WHOISHERE, std::move(params)),
                           uint32_t(numberOr(agent, "delay_ms", 0)));
        }
        return rc;
    }

    ZLV_INT32 udpPasscodeSet(ZRV_HANDLE hPlugin, const char* sPasscode) override
    {
        const ZLV_INT32 rc = inner()->udpPasscodeSet(hPlugin, sPasscode);
        if (rc < 0 || !*sPasscode)
            return rc;
        // Requests come only while a passcode is on offer, and only for the one they name, if any.
        // One that says "spent" ends the first offer as the live plug-in's asks end an offer.
        const std::shared_ptr<Object> plugin = m_runtime.object(hPlugin);
        const bool firstOffer = !m_offered.exchange(true);
        for (const Props& request : m_scenario->passcodeRequests) {
            if (request.count("passcode") && textOf(request.at("passcode")) != sPasscode)
                continue;
            if (numberOr(request, "spent", 0)) {
                if (firstOffer)
                    m_runtime.post(plugin, std::make_shared<Event>(ZRV_EVENT_UDP_PASSCODE_SPENT, std::vector<EventValue>{}),
                                   uint32_t(numberOr(request, "delay_ms", 0)));
                continue;
            }
            Props data;
            for (const char* name : {"digest", "salt"}) {
                if (request.count(name))
                    data[name] = request.at(name);
            }
            std::vector<EventValue> params{{0, makeUdpInfo(request)},
                                           {0, std::make_shared<SObject>(Kind::UdpPasscodeData, data)}};
            m_runtime.post(plugin, std::make_shared<Event>(ZRV_EVENT_UDP_PASSCODE_CONNECT, std::move(params)),
                           uint32_t(numberOr(request, "delay_ms", 0)));
        }
        return rc;
    }

    // The source computer is read anew: its disks as the scenario's next reading has them, with
    // their selections as the scenario gives them. Handles given out before keep the old objects.
    ZLV_INT32 migrationInitializeComputer(ZRV_HANDLE hMigration) override
    {
        const ZLV_INT32 rc = inner()->migrationInitializeComputer(hMigration);
        const auto migration = std::dynamic_pointer_cast<SMigration>(m_runtime.object(hMigration));
        if (rc < 0 || !migration || m_scenario->reinit.empty())
            return rc;
        std::lock_guard<std::mutex> lock(m_mutex);
        const SourceSpec& spec = m_scenario->reinit[std::min(m_reinits++, m_scenario->reinit.size() - 1)];
        migration->agent->sysCfg = makeSysCfg(m_scenario->os, spec.disks, spec.volumes);
        return rc;
    }

protected:
    ZLV_INT32 around(const CallRecord&, const std::function<ZLV_INT32()>& next) override { return next(); }

private:
    const std::shared_ptr<const Scenario> m_scenario;
    Runtime& m_runtime;
    std::mutex m_mutex;
    size_t m_reinits = 0;
    std::atomic<bool> m_offered{false};
};

// The script around every call: a result the scenario gives for the call (or its n-th call)
// stands in for it, and the events it names for the call follow a success.
class ScriptedBackend : public CallDecorator {
public:
    ScriptedBackend(std::shared_ptr<IZrAgentBackend> source, std::shared_ptr<const Scenario> scenario, Runtime& runtime)
        : CallDecorator(std::move(source)), m_scenario(std::move(scenario)), m_runtime(runtime) {}

protected:
    ZLV_INT32 around(const CallRecord& call, const std::function<ZLV_INT32()>& next) override
    {
        uint32_t number;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            number = ++m_calls[call.name];
        }
        const Override* override = find(m_scenario->results, call.name, number);
        const ZLV_INT32 rc = override ? apply(call, *override) : next();
        if (rc < 0)
            return rc;
        if (!override && strcmp(call.name, "ZlvZRVMigration_Create") == 0)
            remember(call);
        if (const auto* notifications = find(m_scenario->notify, call.name, number))
            notify(call, *notifications);
        return rc;
    }

private:
    template <typename T>
    static const T* find(const std::map<std::string, T>& script, const std::string& name, uint32_t number)
    {
        auto it = script.find(name + "#" + std::to_string(number));
        if (it == script.end())
            it = script.find(name);
        return it == script.end() ? nullptr : &it->second;
    }

    static ZLV_INT32 apply(const CallRecord& call, const Override& o)
    {
        for (size_t k = 0; k < o.out.size() && k < call.outCount; ++k) {
            Out& out = *call.out[k];
            uint64_t value = 0;
            if (out.kind == Out::String)
                out.setString(textOf(o.out[k]));
            else if (o.out[k].toNumber(value))
                out.setNumber(value);
        }
        return o.rc;
    }

    // The migration made last: it takes the events of calls that name none.
    void remember(const CallRecord& call)
    {
        ZRV_HANDLE handle = 0;
        if (!call.outCount || !call.out[0]->written)
            return;
        memcpy(&handle, call.out[0]->p, sizeof handle);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastMigration = std::dynamic_pointer_cast<SMigration>(m_runtime.object(handle));
    }

    // The migration a call is about: its own, the latest of its agent, or the one made last.
    std::shared_ptr<SMigration> migrationOf(const CallRecord& call)
    {
        const std::shared_ptr<Object> object = m_runtime.object(call.subject());
        if (object && object->kind == Kind::Migration)
            return std::dynamic_pointer_cast<SMigration>(object);
        if (const auto agent = std::dynamic_pointer_cast<SAgent>(object)) {
            for (auto it = agent->migrations.rbegin(); it != agent->migrations.rend(); ++it) {
                if (auto migration = it->lock())
                    return migration;
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastMigration.lock();
    }

    void notify(const CallRecord& call, const std::vector<Notification>& notifications)
    {
        const std::shared_ptr<SMigration> target = migrationOf(call);
        if (!target) {
            log_release("", kCategory, 1, "Warning: scenario: no migration for the events of %s", call.name);
            return;
        }
        for (const Notification& n : notifications) {
            std::vector<EventValue> values;
            for (uint64_t p : n.params)
                values.push_back(EventValue{p, nullptr});
            m_runtime.post(target, std::make_shared<Event>(n.type, std::move(values)), n.delayMs);
        }
    }

    const std::shared_ptr<const Scenario> m_scenario;
    Runtime& m_runtime;
    std::mutex m_mutex;   // the counts and the last migration
    std::unordered_map<std::string, uint32_t> m_calls;
    std::weak_ptr<SMigration> m_lastMigration;
};

std::shared_ptr<IZrAgentBackend> makeScenarioBackend(const std::string& setting, Runtime& runtime)
{
    static const std::string kScenario = "scenario:";
    if (setting.compare(0, kScenario.size(), kScenario) != 0)
        return nullptr;
    const std::string path = setting.substr(kScenario.size());
    auto scenario = std::make_shared<Scenario>();
    std::string error;
    if (!loadScenario(path, *scenario, error)) {
        log_release("", kCategory, 0, "Error: Unable to load the migration-agent scenario '%s': %s", path.c_str(),
                    error.c_str());
        return runtime.refusing(ZRV_E_FAIL, "the scenario '" + path + "' could not be loaded");
    }
    log_release("", kCategory, 2, "Migration-agent backend: scenario '%s'", path.c_str());
    auto source = std::make_shared<ScenarioSource>(runtime.makeModel(*scenario), scenario, runtime);
    return std::make_shared<ScriptedBackend>(std::move(source), std::move(scenario), runtime);
}

// Added as this library loads, before a program's first ZlvZRVApi_Init chooses its backend.
Runtime& g_runtime = addBackendMaker(&makeScenarioBackend);

} // namespace

Runtime& testRuntime()
{
    return g_runtime;
}

} // namespace zrv
