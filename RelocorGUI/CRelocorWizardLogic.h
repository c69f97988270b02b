#pragma once
// The one migration-agent session of a wizard run: the library kept initialised while any logic
// of the process holds it, the SDK server handle, the agent and migration handles with their
// defaults, the event handler, the routing of agent-server and migration notifications to the
// page at work, and the questions many pages ask (migration type, guest OS, compatibility).

#include "RelocorGUI/ZRVCallUtils.h"
#include "RelocorGUI/ZrvEvtHandler.h"

#include "common/CodeNames.h"
#include "common/ErrStatus.h"
#include "platform/communication/IOChannelTypes.h"
#include "platform/sdk/ZlvSdkServer.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class CRelocorWizardModel;

namespace Relocor {
class ServerController;
}

// Results of Initialize of its own; it passes the SDK's failures on as they are. Negative is a
// failure.
enum class WizardLogicResult : int {
    Ok = 0,
    ApiUnavailable = int(0x80000016u),   // the library is held by another logic, or failed to start
    HandleFailed = int(0x80000002u),     // no agent or migration handle
};

inline constexpr CodeName<WizardLogicResult> kWizardLogicResultNames[] = {
    {WizardLogicResult::Ok, "Ok"},
    {WizardLogicResult::ApiUnavailable, "ApiUnavailable"},
    {WizardLogicResult::HandleFailed, "HandleFailed"},
};

// Holds one reference on an SDK handle (0: none), as ZrvHandleWrap does for the library's.
class SdkHandleWrap {
public:
    static constexpr ZLV_SDK_HANDLE kNoSdkHandle = 0;

    SdkHandleWrap() = default;
    SdkHandleWrap(const SdkHandleWrap& other) { hold(other.m_handle); }
    ~SdkHandleWrap() { release(); }
    SdkHandleWrap& operator=(const SdkHandleWrap& other) { return *this = other.m_handle; }
    SdkHandleWrap& operator=(ZLV_SDK_HANDLE handle);

    operator ZLV_SDK_HANDLE() const { return m_handle; }
    // For a call that writes a new handle into the holder, which then owns that reference.
    ZLV_SDK_HANDLE& GetHandle() { return m_handle; }

private:
    void hold(ZLV_SDK_HANDLE handle);
    void release();

    ZLV_SDK_HANDLE m_handle = kNoSdkHandle;
};

class CRelocorWizardLogic : public QObject {
    Q_OBJECT
public:
    // Keeps the migration-agent library initialised; the last holder ends it.
    class ApiLoader {
    public:
        ~ApiLoader();
        bool initialised = false;
    };

    explicit CRelocorWizardLogic(CRelocorWizardModel* model);
    ~CRelocorWizardLogic() override;

    int Initialize();

    CRelocorWizardModel* getZRModel() const { return m_model; }
    // The stored holders; no reference is added.
    ZrvHandleWrap& GetMigrationHandle() { return m_hMigration; }
    ZrvHandleWrap& GetAgentHandle() { return m_hAgent; }
    // Copies the SDK server handle into `holder`, adding a reference.
    void GetServerHandle(SdkHandleWrap& holder) const;
    ZrvEvtHandler* getEventHandler() { return &m_zrvEvtHandler; }
    // Made without a parent on the first call; whoever deletes it empties the guard.
    Relocor::ServerController* getServerController();
    // On the agent: the folders this computer offers for its own copy.
    QStringList agentDestinationPaths();

    void TurnClientNotifications(bool on);
    void TurnAgentNotifications(bool on);

    bool isNetMigration() const;
    bool isUsbMigration() const;
    bool isExtStorMigration() const;
    // The guest OS version of the VM to create; `out` unchanged for a migration of no type.
    bool getVmOsVersion(ZLV_UINT32& out) const;
    bool isReconfigIsoUpdateNeeded() const;
    bool isVmProfileSupported() const;
    bool isDocItemsTreeSupported() const;

    // What the migration produced and where its VM went, for the pages after the migration.
    void setMigrationResult(err_status_t result) { m_migrationResult = result; }
    err_status_t getMigrationResult() const { return m_migrationResult; }
    void setVmPath(const QString& path) { m_vmPath = path; }
    QString getVmPath() const { return m_vmPath; }

    static void registerMetaTypes();

public slots:
    void onAgentNotification(NOTIFICATION_WORKING type, quint32 error);
    void onClientNotification(MigrationNotification type, err_status_t error);

private:
    bool migrationTypeIs(std::initializer_list<ZLV_INT32> types) const;
    // The VM is to be created and its guest OS version is known.
    bool vmToCreateWithOsVersion(ZLV_UINT32& version) const;

    static std::weak_ptr<ApiLoader> ms_weakApiLoaderPtr;

    CRelocorWizardModel* m_model;
    std::shared_ptr<ApiLoader> m_apiLoader;
    ZrvHandleWrap m_hAgent;
    ZrvHandleWrap m_hMigration;
    QPointer<Relocor::ServerController> m_serverController;
    SdkHandleWrap m_hServer;
    ZrvEvtHandler m_zrvEvtHandler;
    bool m_clientNotificationsOn = false;
    bool m_agentNotificationsOn = false;
    err_status_t m_migrationResult = 0;
    QString m_vmPath;
};
