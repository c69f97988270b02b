#pragma once
// The scenario backend: a source computer and the library's answers described by a JSON file
// (scenario-format.md), for tests and walks of the wizard without a second computer. Setters
// store what they are given and getters answer it back; a call can be made to answer otherwise
// ("results") and to set off events on the library's thread ("notify", "udp").

#include "platform/zragent/Backend.h"
#include "platform/zragent/ScenarioModel.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zrv {

class ScenarioBackend : public CommonBackend {
public:
    static std::shared_ptr<Backend> load(const std::string& path, std::string& error);
    // A backend over a scenario made in memory (the live backend keeps its objects in one).
    static std::shared_ptr<ScenarioBackend> make(Scenario scenario);
    // Whether the library has a function of this name.
    static bool knows(const std::string& name);
    ZLV_INT32 invoke(Call& call) override;

private:
    struct Entry;
    static const Entry* find(const char* name);

    explicit ScenarioBackend(Scenario scenario) : m_scenario(std::move(scenario)) {}

    const Override* overrideFor(const std::string& name, uint32_t callNumber) const;
    const std::vector<Notification>* notificationsFor(const std::string& name, uint32_t callNumber) const;
    ZLV_INT32 applyOverride(Call& call, const Override& override);
    void notify(const Call& call, const std::vector<Notification>& notifications);
    std::shared_ptr<SMigration> migrationOf(const Call& call);
    ZLV_INT32 dispatch(Call& call);

    // Operations of the dispatch table.
    ZLV_INT32 getNumber(Call& call, const Entry& entry);
    ZLV_INT32 getString(Call& call, const Entry& entry);
    ZLV_INT32 setNumber(Call& call, const Entry& entry);
    ZLV_INT32 setString(Call& call, const Entry& entry);
    ZLV_INT32 action(Call& call, const Entry& entry);
    ZLV_INT32 agentCreate(Call& call, const Entry& entry);
    ZLV_INT32 agentConfigure(Call& call, const Entry& entry);
    ZLV_INT32 agentIsConnected(Call& call, const Entry& entry);
    ZLV_INT32 agentChild(Call& call, const Entry& entry);
    ZLV_INT32 authClear(Call& call, const Entry& entry);
    ZLV_INT32 udpPlugin(Call& call, const Entry& entry);
    ZLV_INT32 udpLookup(Call& call, const Entry& entry);
    ZLV_INT32 udpPasscode(Call& call, const Entry& entry);
    ZLV_INT32 udpInfoChild(Call& call, const Entry& entry);
    ZLV_INT32 migrationCreate(Call& call, const Entry& entry);
    ZLV_INT32 migrationFlag(Call& call, const Entry& entry);
    ZLV_INT32 migrationState(Call& call, const Entry& entry);
    ZLV_INT32 migrationChild(Call& call, const Entry& entry);
    ZLV_INT32 computerStep(Call& call, const Entry& entry);
    ZLV_INT32 configFile(Call& call, const Entry& entry);
    ZLV_INT32 vmConfigOsType(Call& call, const Entry& entry);
    ZLV_INT32 initializeComputer(Call& call, const Entry& entry);
    ZLV_INT32 captureLayouts(Call& call, const Entry& entry);
    ZLV_INT32 diskSpaceRequired(Call& call, const Entry& entry);
    ZLV_INT32 docsSpaceReserved(Call& call, const Entry& entry);
    ZLV_INT32 singleAccount(Call& call, const Entry& entry);
    ZLV_INT32 copyInstallFiles(Call& call, const Entry& entry);
    ZLV_INT32 localBattery(Call& call, const Entry& entry);
    ZLV_INT32 sysCfgChild(Call& call, const Entry& entry);
    ZLV_INT32 listCount(Call& call, const Entry& entry);
    ZLV_INT32 listItem(Call& call, const Entry& entry);
    ZLV_INT32 itemSelection(Call& call, const Entry& entry);
    ZLV_INT32 itemSelect(Call& call, const Entry& entry);
    ZLV_INT32 fsSpace(Call& call, const Entry& entry);

    std::shared_ptr<SSysCfg> sysCfgOf(SAgent& agent);
    std::shared_ptr<SSysCfg> makeSysCfg(const std::vector<DiskSpec>& disks, const std::vector<VolumeSpec>& volumes);
    ZLV_INT32 child(Call& call, std::shared_ptr<Object> object);

    std::mutex m_mutex;
    const Scenario m_scenario;
    std::unordered_map<std::string, uint32_t> m_calls;
    std::weak_ptr<SMigration> m_lastMigration;
    size_t m_reinits = 0;
};

} // namespace zrv
