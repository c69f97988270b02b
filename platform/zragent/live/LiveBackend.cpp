#include "platform/zragent/Backend.h"

#include "platform/zragent/Library.h"
#include "platform/zragent/ModelBackend.h"
#include "platform/zragent/live/LiveMigration.h"
#include "platform/zragent/live/LiveSession.h"
#include "platform/zragent/live/LiveSysCfg.h"
#include "platform/zragent/live/LiveUdp.h"
#include "platform/zragent/live/VmConfigFile.h"

#include "platform/agentmodel/CAuthInfo.h"
#include "platform/agentmodel/PacketTypes.h"

#include "common/ErrStatus.h"
#include "common/Logger.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace zrv {

namespace {

const char kCategory[] = "ZRAgent";

// The agent of this product: a Linux computer without automatic logon, documents tree, bookmarks
// or user data.
SourceComputer thisAgent()
{
    SourceComputer agent;
    agent.compatibility = {{"compatibilityMode", Prop::of(0)}, {"autologon", Prop::of(0)},
                           {"batteryCheck", Prop::of(1)},      {"docItemsTree", Prop::of(0)},
                           {"bookmarks", Prop::of(0)},         {"userData", Prop::of(0)}};
    return agent;
}

void closeSessionsOfEveryBackend();

} // namespace

// The live backend: the objects and their plain values are the model backend's; connecting,
// logging in and the requests that reach the agent go over the network.
class LiveBackend : public ModelBackend {
public:
    LiveBackend();
    ~LiveBackend() override;

    // Ends every session at once, the connection threads joined.
    void closeAll()
    {
        std::map<const SMigration*, Entry> gone;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            gone.swap(m_sessions);
        }
    }

    // Ends the migration's connection to its agent as a network failure would.
    ZLV_INT32 dropConnection(ZRV_HANDLE hMigration)
    {
        return withSession(hMigration, [](LiveSession& s) { s.close(); });
    }

    ZLV_INT32 migrationCloseComputer(ZRV_HANDLE hMigration) override { return dropConnection(hMigration); }
    ZLV_INT32 migrationCheckBattery(ZRV_HANDLE hMigration) override
    {
        return withSession(hMigration, [](LiveSession& s) {
            s.startRequest(P2V::PT_BATTERY_CHECK, P2V::PT_BATTERY_CHECK_REPLY, MN_CHECK_BATTERY);
        });
    }
    ZLV_INT32 migrationCollectDocItemsTree(ZRV_HANDLE hMigration) override
    {
        return withSession(hMigration, [](LiveSession& s) {
            s.startRequest(P2V::PT_DOC_ITEMS_TREE, P2V::PT_DOC_ITEMS_TREE_REPLY, MN_COLLECT_DOC_ITEMS_TREE);
        });
    }
    ZLV_INT32 migrationSetZlvConfigFile(ZRV_HANDLE hMigration, const char* sPath) override
    {
        return setVmConfigFile(hMigration, sPath);
    }

    ZLV_INT32 udpGetPlugin(ZRV_HANDLE hAgent, ZLV_UINT32 nIndex, OutNumber<ZRV_HANDLE>& plugin) override
    {
        return liveUdpGetPlugin(hAgent, nIndex, plugin);
    }
    ZLV_INT32 udpWhoIsHereLookup(ZRV_HANDLE hPlugin) override { return liveUdpLookup(hPlugin); }
    ZLV_INT32 udpPasscodeSet(ZRV_HANDLE hPlugin, const char* sPasscode) override
    {
        return liveUdpSetPasscode(hPlugin, sPasscode);
    }

    // What reads the configuration reads the one the agent sent last.
    ZLV_INT32 agentGetSysCfg(ZRV_HANDLE hAgent, OutNumber<ZRV_HANDLE>& sysCfg) override
    {
        adoptSysCfg(library().handles().as<SAgent>(hAgent, Kind::Agent));
        return ModelBackend::agentGetSysCfg(hAgent, sysCfg);
    }
    ZLV_INT32 migrationCaptureAllSupportedLayouts(ZRV_HANDLE hMigration) override
    {
        adoptSysCfgOf(hMigration);
        return ModelBackend::migrationCaptureAllSupportedLayouts(hMigration);
    }
    ZLV_INT32 migrationGetComputerName(ZRV_HANDLE hMigration, OutString& text) override
    {
        adoptSysCfgOf(hMigration);
        return ModelBackend::migrationGetComputerName(hMigration, text);
    }

    // ---- The run of the migration (LiveMigration) ----
    ZLV_INT32 migrationPrepareToMigrate(ZRV_HANDLE hMigration, OutNumber<ZRV_STATUS>& status) override
    {
        return prepare(hMigration, status);
    }
    ZLV_INT32 migrationPrepareToCopy(ZRV_HANDLE hMigration, OutNumber<ZRV_STATUS>& status) override
    {
        return prepare(hMigration, status);
    }
    ZLV_INT32 migrationMigrate(ZRV_HANDLE hMigration) override
    {
        return withRun(hMigration, [](LiveMigration& run) { run.migrate(); });
    }
    ZLV_INT32 migrationResume(ZRV_HANDLE hMigration) override
    {
        return withRun(hMigration, [](LiveMigration& run) { run.resume(); });
    }
    ZLV_INT32 migrationCancel(ZRV_HANDLE hMigration) override
    {
        return withRun(hMigration, [](LiveMigration& run) { run.cancel(); });
    }
    ZLV_INT32 migrationRemoveCreatedData(ZRV_HANDLE hMigration) override
    {
        return withRun(hMigration, [](LiveMigration& run) { run.removeCreatedData(); });
    }
    ZLV_INT32 migrationGetMigrationState(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& state) override
    {
        ZLV_INT32 current = MigrationIdle;
        const ZLV_INT32 rc = withRun(hMigration, [&](LiveMigration& run) { current = run.state(); });
        if (rc == ZRV_E_INVALID_HANDLE)
            return rc;
        return state.set(current) ? ZRV_S_OK : ZRV_E_INVALID_ARG;
    }
    ZLV_INT32 migrationSaveMigrationStatistic(ZRV_HANDLE hMigration, const char* sText) override
    {
        if (!migrationOf(hMigration))
            return ZRV_E_INVALID_HANDLE;
        log_release("", kCategory, 2, "Migration statistic: %s", sText ? sText : "");
        return ZRV_S_OK;
    }

    static std::shared_ptr<SMigration> migrationOf(ZRV_HANDLE hMigration)
    {
        return library().handles().as<SMigration>(hMigration, Kind::Migration);
    }

    void adoptSysCfgOf(ZRV_HANDLE hMigration)
    {
        if (const auto migration = migrationOf(hMigration))
            adoptSysCfg(migration->agent);
    }

    // A migration prepared before anything read the configuration takes the one received.
    ZLV_INT32 prepare(ZRV_HANDLE hMigration, Out& status)
    {
        if (const auto migration = migrationOf(hMigration))
            if (!migration->agent->sysCfg)
                adoptSysCfg(migration->agent);
        err_status_t result = Global::ErrorFailed;
        const ZLV_INT32 rc = withRun(hMigration, [&](LiveMigration& run) { result = run.prepare(); });
        return rc < 0 ? rc : status.setWord(result) ? ZRV_S_OK : ZRV_E_INVALID_ARG;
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

    ZLV_INT32 migrationCreateComputer(ZRV_HANDLE hMigration) override
    {
        const auto migration = migrationOf(hMigration);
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

    ZLV_INT32 migrationClearComputer(ZRV_HANDLE hMigration) override
    {
        const auto migration = migrationOf(hMigration);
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
    ZLV_INT32 withSession(ZRV_HANDLE hMigration, Step step)
    {
        return withEntry(hMigration, [&](Entry& entry) { return entry.live ? (step(*entry.live), true) : false; });
    }
    template <typename Step>
    ZLV_INT32 withRun(ZRV_HANDLE hMigration, Step step)
    {
        return withEntry(hMigration, [&](Entry& entry) { return entry.run ? (step(*entry.run), true) : false; });
    }
    template <typename Step>
    ZLV_INT32 withEntry(ZRV_HANDLE hMigration, Step step)
    {
        const auto migration = migrationOf(hMigration);
        if (!migration)
            return ZRV_E_INVALID_HANDLE;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_sessions.find(migration.get());
        return it != m_sessions.end() && step(it->second) ? ZRV_S_OK : ZRV_E_WRONG_STATE;
    }

    // The user and password of the authentication info checked by the agent (notification 17);
    // only over the connection a password may go into.
    ZLV_INT32 migrationCheckCredentials(ZRV_HANDLE hMigration) override
    {
        const auto migration = migrationOf(hMigration);
        if (!migration)
            return ZRV_E_INVALID_HANDLE;
        LiveCredentials credentials = credentialsOf(*migration->agent);
        credentials.type = ZRV_AUTH_TYPE_PASSWORD;
        return withSession(hMigration, [&](LiveSession& s) {
            CAuthInfo auth;
            if (!fillPasswordOrPasscode(credentials, s.isSecure(), auth)) {
                std::vector<EventValue> params{{uint64_t(MN_CHECK_CREDENTIALS), nullptr}, {Global::ErrAuthFailed, nullptr}};
                library().events().post(migration, std::make_shared<Event>(ZRV_EVENT_MIGRATION_NOTIFY, std::move(params)), 0);
                return;
            }
            P2VXML request;
            request.setPacketType(P2V::PT_CREDENTIALS);
            request.setBodyDocument(auth);
            s.startRequest(request, P2V::PT_CREDENTIALS_REPLY, MN_CHECK_CREDENTIALS);
        });
    }

    ZLV_INT32 migrationIsComputerConnected(ZRV_HANDLE hMigration, OutNumber<ZLV_BOOL>& out) override
    {
        const auto migration = migrationOf(hMigration);
        if (!migration)
            return ZRV_E_INVALID_HANDLE;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_sessions.find(migration.get());
        const bool connected = it != m_sessions.end() && it->second.live && it->second.live->isLoggedIn();
        return out.set(connected ? ZLV_TRUE : ZLV_FALSE) ? ZRV_S_OK : ZRV_E_INVALID_ARG;
    }

    // A connection made after the agent's parameters changed (the product type, say) is a new one.
    ZLV_INT32 migrationConnectComputer(ZRV_HANDLE hMigration) override
    {
        const auto migration = migrationOf(hMigration);
        if (!migration)
            return ZRV_E_INVALID_HANDLE;
        const LiveEndpoint endpoint = endpointOf(*migration);
        std::unique_ptr<LiveSession> old;   // let go outside the lock: it waits for its step
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_sessions.find(migration.get());
        if (it == m_sessions.end() || !it->second.live)
            return ZRV_E_WRONG_STATE;
        Entry& entry = it->second;
        if (!(entry.live->endpoint() == endpoint)) {
            entry.run.reset();
            old = std::move(entry.live);
            old->close();
            entry.live.reset(new LiveSession(migration, endpoint));
            entry.run.reset(new LiveMigration(migration, *entry.live));
        }
        entry.live->startConnect(credentialsOf(*migration->agent));
        return ZRV_S_OK;
    }

    // The source computer's configuration as the agent describes it: asked for on the session's
    // thread, taken over by the next call that reads it after notification 5.
    ZLV_INT32 migrationInitializeComputer(ZRV_HANDLE hMigration) override
    {
        return withEntry(hMigration, [](Entry& entry) {
            if (!entry.live || !entry.live->isLoggedIn())
                return false;
            entry.live->startInitialize();
            return true;
        });
    }

    // The configuration the sessions of the agent received last becomes the agent's.
    void adoptSysCfg(const std::shared_ptr<SAgent>& agent)
    {
        if (!agent)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_sessions) {
            const auto migration = entry.second.migration.lock();
            if (!migration || migration->agent != agent || !entry.second.live)
                continue;
            if (std::shared_ptr<SSysCfg> received = entry.second.live->takeSysCfg())
                agent->sysCfg = std::move(received);
        }
        // The computer's name is the one its agent reported: the default name of a data-disk copy.
        if (agent->sysCfg)
            for (const auto& weak : agent->migrations)
                if (const auto migration = weak.lock())
                    migration->props["name"] = Prop::of(agent->sysCfg->hostName);
    }

    std::shared_ptr<SSysCfg> currentSysCfg(const SMigration& migration)
    {
        adoptSysCfg(migration.agent);
        return migration.agent->sysCfg;
    }

    // The next handshake of each connection of the agent opens a new session, and the
    // configuration of the old one is forgotten.
    ZLV_INT32 agentResetSession(ZRV_HANDLE hAgent) override
    {
        const auto agent = library().handles().as<SAgent>(hAgent, Kind::Agent);
        if (!agent)
            return ZRV_E_INVALID_HANDLE;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_sessions) {
            const auto migration = entry.second.migration.lock();
            if (migration && migration->agent == agent && entry.second.live)
                entry.second.live->resetSession();
        }
        agent->sysCfg.reset();
        log_release("", kCategory, 2, "Agent session reset");
        return ZRV_S_OK;
    }

    // The used bytes of the selected partitions and volumes and the tables of their disks.
    ZLV_INT32 migrationGetDiskSpaceRequired(ZRV_HANDLE hMigration, OutNumber<ZLV_UINT64>& out) override
    {
        const auto migration = migrationOf(hMigration);
        if (!migration)
            return ZRV_E_INVALID_HANDLE;
        const std::shared_ptr<SSysCfg> sysCfg = currentSysCfg(*migration);
        const uint64_t bytes = sysCfg ? RequiredBytes(*sysCfg) : 0;
        return out.set(bytes) ? ZRV_S_OK : ZRV_E_INVALID_ARG;
    }

    ZLV_INT32 migrationValidateVmOs(ZRV_HANDLE hMigration, OutNumber<ZLV_INT32>& out) override
    {
        const auto migration = migrationOf(hMigration);
        if (!migration)
            return ZRV_E_INVALID_HANDLE;
        const std::shared_ptr<SSysCfg> sysCfg = currentSysCfg(*migration);
        const ZLV_INT32 result = sysCfg ? CheckVmOs(*sysCfg) : ZLV_INT32(VmOsMissing);
        return out.set(result) ? ZRV_S_OK : ZRV_E_INVALID_ARG;
    }

    // Sessions of migrations whose handles are all gone.
    void dropGone()
    {
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
            it = it->second.migration.expired() ? m_sessions.erase(it) : std::next(it);
    }

private:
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

    std::mutex m_mutex;
    std::map<const SMigration*, Entry> m_sessions;
};

namespace {

std::mutex g_backendsMutex;
std::vector<LiveBackend*> g_backends;

// The sessions' connection threads stop through Qt's event delivery, which ends with the
// application object; a session whose handles went without a ClearComputer would otherwise be
// closed only at program exit and never finish stopping.
void closeSessionsOfEveryBackend()
{
    std::lock_guard<std::mutex> lock(g_backendsMutex);
    for (LiveBackend* backend : g_backends)
        backend->closeAll();
}

} // namespace

LiveBackend::LiveBackend() : ModelBackend(thisAgent())
{
    std::lock_guard<std::mutex> lock(g_backendsMutex);
    g_backends.push_back(this);
    // Post routines run once per application object; the function skips backends already gone.
    qAddPostRoutine(closeSessionsOfEveryBackend);
}

LiveBackend::~LiveBackend()
{
    std::lock_guard<std::mutex> lock(g_backendsMutex);
    g_backends.erase(std::remove(g_backends.begin(), g_backends.end(), this), g_backends.end());
}

std::shared_ptr<IZrAgentBackend> makeLiveBackend()
{
    log_release("", kCategory, 2, "Migration-agent backend: live (agent server over IOChannel)");
    return std::make_shared<LiveBackend>();
}

} // namespace zrv

namespace zrv {

ZLV_INT32 dropLiveConnection(IZrAgentBackend& backend, ZRV_HANDLE migration)
{
    auto* live = dynamic_cast<LiveBackend*>(&backend);
    return live ? live->dropConnection(migration) : ZRV_E_NOT_IMPLEMENTED;
}

} // namespace zrv
