#include "platform/zragent/Backend.h"

#include "platform/zragent/Library.h"
#include "platform/zragent/ScenarioBackend.h"
#include "platform/zragent/live/LiveMigration.h"
#include "platform/zragent/live/LiveSession.h"
#include "platform/zragent/live/VmConfigFile.h"

#include "platform/agentmodel/PacketTypes.h"

#include "common/ErrStatus.h"
#include "common/Logger.h"

#include <cstring>
#include <map>

namespace zrv {

namespace {

const char kCategory[] = "ZRAgent";

// What validating the new VM's operating system finds.
enum VmOsCheck : ZLV_INT32 { VmOsMissing = 1, VmOsBootable = 2, VmOsNoBootLoader = 10 };

// The agent of this product: a Linux computer without automatic logon, documents tree, bookmarks
// or user data.
Scenario thisAgent()
{
    Scenario agent;
    agent.compatibility = {{"compatibilityMode", Prop::of(0)}, {"autologon", Prop::of(0)},
                           {"batteryCheck", Prop::of(1)},      {"docItemsTree", Prop::of(0)},
                           {"bookmarks", Prop::of(0)},         {"userData", Prop::of(0)}};
    return agent;
}

bool named(const Call& c, const char* name)
{
    return strcmp(c.name, name) == 0;
}

uint64_t numberOr(const Props& props, const char* name, uint64_t def)
{
    const auto it = props.find(name);
    uint64_t value = def;
    return it != props.end() && it->second.toNumber(value) ? value : def;
}

} // namespace

// The live backend: the objects and their plain values are kept as the scenario backend keeps
// them; connecting, logging in and the requests that reach the agent go over the network.
class LiveBackend : public Backend {
public:
    ZLV_INT32 invoke(Call& c) override
    {
        if (named(c, "ZlvZRVMigration_CreateComputer"))
            return createComputer(c);
        if (named(c, "ZlvZRVMigration_ConnectComputer"))
            return withSession(c, [](LiveSession& s) { s.startConnect(); });
        if (named(c, "ZlvZRVMigration_CloseComputer") || named(c, "zragent_test_drop_connection"))
            return withSession(c, [](LiveSession& s) { s.close(); });
        if (named(c, "ZlvZRVMigration_ClearComputer"))
            return clearComputer(c);
        if (named(c, "ZlvZRVMigration_IsComputerConnected"))
            return isComputerConnected(c);
        if (named(c, "ZlvZRVMigration_InitializeComputer"))
            return initializeComputer(c);
        if (named(c, "ZlvZRVMigration_CheckBattery"))
            return withSession(c, [](LiveSession& s) {
                s.startRequest(P2V::PT_BATTERY_CHECK, P2V::PT_BATTERY_CHECK_REPLY, MN_CHECK_BATTERY);
            });
        if (named(c, "ZlvZRVMigration_CollectDocItemsTree"))
            return withSession(c, [](LiveSession& s) {
                s.startRequest(P2V::PT_DOC_ITEMS_TREE, P2V::PT_DOC_ITEMS_TREE_REPLY, MN_COLLECT_DOC_ITEMS_TREE);
            });
        if (named(c, "ZlvZRVMigration_ValidateVmOs"))
            return validateVmOs(c);
        if (named(c, "ZlvZRVMigration_SetZlvConfigFile"))
            return setVmConfigFile(c);
        if (const ZLV_INT32 rc = invokeRun(c); rc != kNotARunCall)
            return rc;
        return m_model->invoke(c);
    }

private:
    std::shared_ptr<SMigration> migrationOf(const Call& c) const
    {
        return library().handles().as<SMigration>(c.handle(0), Kind::Migration);
    }

    // The agent's address and parameters as configured, with the agent side's defaults.
    static LiveEndpoint endpointOf(const SMigration& migration)
    {
        LiveEndpoint endpoint;
        const Props& agent = migration.agent->props;
        const auto host = agent.find("host");
        if (host != agent.end() && !host->second.text.empty())
            endpoint.address = QHostAddress(QString::fromStdString(host->second.text));
        endpoint.port = quint16(numberOr(agent, "port", endpoint.port));
        endpoint.securityLevel = quint32(numberOr(agent, "secLevel", endpoint.securityLevel));
        endpoint.protocolVersion = quint32(numberOr(agent, "protocolVersion", endpoint.protocolVersion));
        if (migration.agent->peerInfo)
            endpoint.productType = quint32(numberOr(migration.agent->peerInfo->props, "productType", 0));
        return endpoint;
    }

    ZLV_INT32 createComputer(Call& c)
    {
        const auto migration = migrationOf(c);
        if (!migration)
            return ZRV_E_INVALID_HANDLE;
        std::lock_guard<std::mutex> lock(m_mutex);
        dropGone();
        auto& session = m_sessions[migration.get()];
        session.migration = migration;
        session.run.reset();
        session.live.reset(new LiveSession(migration, endpointOf(*migration)));
        session.run.reset(new LiveMigration(migration, *session.live));
        migration->computerCreated = true;
        return ZRV_S_OK;
    }

    ZLV_INT32 clearComputer(Call& c)
    {
        const auto migration = migrationOf(c);
        if (!migration)
            return ZRV_E_INVALID_HANDLE;
        Entry gone;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_sessions.find(migration.get());
            if (it != m_sessions.end()) {
                gone = std::move(it->second);
                m_sessions.erase(it);
            }
        }
        // Outside the lock, as they wait for their steps: the connection ends first, so that a
        // step waiting for the agent ends too.
        if (gone.live)
            gone.live->close();
        gone.run.reset();
        gone.live.reset();
        migration->computerCreated = false;
        migration->connected = false;
        return ZRV_S_OK;
    }

    // The step on the session's connection (LiveSession) or run (LiveMigration), under the lock.
    template <typename Step>
    ZLV_INT32 withSession(Call& c, Step step)
    {
        return withEntry(c, [&](Entry& entry) { return entry.live ? (step(*entry.live), true) : false; });
    }
    template <typename Step>
    ZLV_INT32 withRun(Call& c, Step step)
    {
        return withEntry(c, [&](Entry& entry) { return entry.run ? (step(*entry.run), true) : false; });
    }
    template <typename Step>
    ZLV_INT32 withEntry(Call& c, Step step)
    {
        const auto migration = migrationOf(c);
        if (!migration)
            return ZRV_E_INVALID_HANDLE;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_sessions.find(migration.get());
        return it != m_sessions.end() && step(it->second) ? ZRV_S_OK : ZRV_E_WRONG_STATE;
    }

    ZLV_INT32 isComputerConnected(Call& c)
    {
        const auto migration = migrationOf(c);
        if (!migration)
            return ZRV_E_INVALID_HANDLE;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_sessions.find(migration.get());
        const bool connected = it != m_sessions.end() && it->second.live && it->second.live->isLoggedIn();
        return c.out[0].setWord(connected ? ZLV_TRUE : ZLV_FALSE) ? ZRV_S_OK : ZRV_E_INVALID_ARG;
    }

    // The source computer's configuration as the agent describes it. The agent does not hand
    // out its disk, volume and system lists yet: the configuration is empty until it does.
    ZLV_INT32 initializeComputer(Call& c)
    {
        const auto migration = migrationOf(c);
        if (!migration)
            return ZRV_E_INVALID_HANDLE;
        bool loggedIn = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_sessions.find(migration.get());
            loggedIn = it != m_sessions.end() && it->second.live && it->second.live->isLoggedIn();
        }
        if (!loggedIn)
            return ZRV_E_WRONG_STATE;
        if (!migration->agent->sysCfg) {
            migration->agent->sysCfg = std::make_shared<SSysCfg>();
            migration->agent->sysCfg->vmOs = std::make_shared<SObject>(Kind::OsInfo);
        }
        std::vector<EventValue> params{{uint64_t(MN_INITIALIZE_COMPUTER), nullptr}, {ZRV_STATUS_SUCCESS, nullptr}};
        library().events().post(migration, std::make_shared<Event>(ZRV_EVENT_MIGRATION_NOTIFY, std::move(params)), 0);
        return ZRV_S_OK;
    }

    // 1 when no selected layout holds an operating system, 10 when one does but without a boot
    // loader, else 2.
    ZLV_INT32 validateVmOs(Call& c)
    {
        const auto migration = migrationOf(c);
        if (!migration)
            return ZRV_E_INVALID_HANDLE;
        const std::shared_ptr<SSysCfg> sysCfg = migration->agent->sysCfg;
        ZLV_INT32 result = VmOsMissing;
        const auto look = [&](const SVolume& volume) {
            if (volume.selection != ZLV_TERNARY_TRUE)
                return;
            for (const auto& os : volume.osList)
                result = numberOr(os->props, "bootLoader", 1) ? VmOsBootable
                                                             : result == VmOsBootable ? result : VmOsNoBootLoader;
        };
        if (sysCfg) {
            for (const auto& disk : sysCfg->disks)
                for (const auto& layout : disk->layouts)
                    look(*layout);
            for (const auto& volume : sysCfg->volumes)
                look(*volume);
        }
        return c.out[0].setWord(uint32_t(result)) ? ZRV_S_OK : ZRV_E_INVALID_ARG;
    }

    // ---- The run of the migration (LiveMigration) ----

    static constexpr ZLV_INT32 kNotARunCall = 1 << 30;

    ZLV_INT32 invokeRun(Call& c)
    {
        if (named(c, "ZlvZRVMigration_PrepareToMigrate") || named(c, "ZlvZRVMigration_PrepareToCopy")) {
            err_status_t status = Global::ErrorFailed;
            const ZLV_INT32 rc = withRun(c, [&](LiveMigration& run) { status = run.prepare(); });
            return rc < 0 ? rc : c.out[0].setWord(status) ? ZRV_S_OK : ZRV_E_INVALID_ARG;
        }
        if (named(c, "ZlvZRVMigration_Migrate"))
            return withRun(c, [](LiveMigration& run) { run.migrate(); });
        if (named(c, "ZlvZRVMigration_Resume"))
            return withRun(c, [](LiveMigration& run) { run.resume(); });
        if (named(c, "ZlvZRVMigration_Cancel"))
            return withRun(c, [](LiveMigration& run) { run.cancel(); });
        if (named(c, "ZlvZRVMigration_RemoveCreatedData"))
            return withRun(c, [](LiveMigration& run) { run.removeCreatedData(); });
        if (named(c, "ZlvZRVMigration_GetMigrationState")) {
            ZLV_INT32 state = MigrationIdle;
            const ZLV_INT32 rc = withRun(c, [&](LiveMigration& run) { state = run.state(); });
            if (rc == ZRV_E_INVALID_HANDLE)
                return rc;
            return c.out[0].setWord(uint32_t(state)) ? ZRV_S_OK : ZRV_E_INVALID_ARG;
        }
        if (named(c, "ZlvZRVMigration_SaveMigrationStatistic")) {
            if (!migrationOf(c))
                return ZRV_E_INVALID_HANDLE;
            const char* text = c.str(1);
            log_release("", kCategory, 2, "Migration statistic: %s", text ? text : "");
            return ZRV_S_OK;
        }
        return kNotARunCall;
    }

    // Sessions of migrations whose handles are all gone.
    void dropGone()
    {
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
            it = it->second.migration.expired() ? m_sessions.erase(it) : std::next(it);
    }

    struct Entry {
        std::weak_ptr<SMigration> migration;
        std::unique_ptr<LiveSession> live;
        std::unique_ptr<LiveMigration> run;   // goes before the session it uses
        ~Entry()
        {
            if (live)
                live->close();
            run.reset();
        }
        Entry() = default;
        Entry(Entry&&) = default;
        Entry& operator=(Entry&&) = default;
    };

    const std::shared_ptr<ScenarioBackend> m_model = ScenarioBackend::make(thisAgent());
    std::mutex m_mutex;
    std::map<const SMigration*, Entry> m_sessions;
};

std::shared_ptr<Backend> makeLiveBackend()
{
    log_release("", kCategory, 2, "Migration-agent backend: live (agent server over IOChannel)");
    return std::make_shared<LiveBackend>();
}

} // namespace zrv
