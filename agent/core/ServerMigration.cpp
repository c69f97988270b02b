#include "agent/core/ServerMigration.h"

#include "agent/migration/RsmMigServerCtx.h"
#include "common/Logger.h"
#include "platform/agentmodel/CBaseXmlParser.h"
#include "platform/agentmodel/CNetComputer.h"
#include "platform/agentmodel/CSystem.h"

#include <QDomDocument>
#include <QHostInfo>

#include <algorithm>
#include <memory>

namespace {

const char kLog[] = "AgentCore";

// The systems a migration's begin named, for the log: each with its root volume.
void logMigratedSystems(const QString& xml)
{
    QDomDocument document;
    if (xml.isEmpty() || !document.setContent(xml))
        return;
    for (QDomElement element = document.documentElement().firstChildElement(QStringLiteral("System"));
         !element.isNull(); element = element.nextSiblingElement(QStringLiteral("System"))) {
        CSystem system;
        if (system.readXml(&element, QString(), false) != ZLV_S_OK)
            continue;
        const CSystemLayout* root = system.GetLayoutByFlags(CSystem::kLayoutRoot);
        ZLV_LOG(2, kLog, "The migration holds the system '%s' with its root on %s", qUtf8Printable(system.getName()),
                root ? qUtf8Printable(root->getVolumeId()) : "no volume");
    }
}

} // namespace

ServerMigration::ServerMigration(CNetComputer& computer, ContextFactory newContext)
    : m_computer(computer), m_newContext(std::move(newContext))
{
}

ServerMigration::~ServerMigration()
{
    cancel();
}

void ServerMigration::deleteContext()
{
    delete m_pCtx;
    m_pCtx = nullptr;
    m_nState = MigNone;
}

void ServerMigration::waitForStep(std::unique_lock<std::mutex>& lock)
{
    m_stepEnded.wait(lock, [this] { return !m_pCtx || m_nState != MigStepRunning; });
}

err_status_t ServerMigration::checkRequest(CBaseXmlParser& parser, std::initializer_list<State> states)
{
    CRsmMigrationInfo asked;
    readBodyDocument(parser.packetDocument(), QStringLiteral("RsmMigrationInfo"), asked);
    return checkRequest(asked, states);
}

err_status_t ServerMigration::checkRequest(const CRsmMigrationInfo& asked, std::initializer_list<State> states)
{
    if (!m_pCtx)
        return Global::ErrNoMigrationContext;
    if (asked.getSessionId() != m_pCtx->migrationInfo().getSessionId())
        return Global::ErrMigrationSession;
    return std::find(states.begin(), states.end(), m_nState) != states.end() ? Global::ErrorSuccess
                                                                             : Global::ErrMigrationContextState;
}

err_status_t ServerMigration::begin(CBaseXmlParser& parser, bool blockDevices)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A refused begin answers with an empty session.
    parser.setReplyBody({std::make_shared<CRsmMigrationInfo>()});
    if (m_pCtx)
        return Global::ErrMigrationContextExists;
    {
        std::lock_guard<std::recursive_mutex> docs(m_computer.documentsMutex());
        const P2VXML& request = parser.packetDocument();
        m_computer.deserializeDiskList(request);
        m_computer.deserializeVolumeList(request);
        m_computer.deserializeSystemList(request);
        m_computer.deserializeDocItemsTree(request);
        logMigratedSystems(m_computer.systemListXml());
    }

    m_pCtx = m_newContext(blockDevices);
    CRsmMigrationInfo& info = m_pCtx->migrationInfo();
    info.setSessionId(QUuid::createUuid());
    info.setStartTime(QDateTime::currentDateTimeUtc());
    info.setHostName(QHostInfo::localHostName());
    info.setPort(m_computer.diskClonePort());
    const err_status_t res = toErrStatus(m_pCtx->Init());
    if (res != Global::ErrorSuccess) {
        // The client and whoever watches the agent learn why, not the status alone.
        const QString reason = QString::fromStdString(m_pCtx->InitFailureText());
        deleteContext();
        parser.setReplyText(reason);
        emit m_computer.sMigrationRefused(res, reason);
        return res;
    }
    m_nState = MigReady;
    parser.setReplyBody({std::make_shared<CRsmMigrationInfo>(m_pCtx->migrationInfo())});
    return Global::ErrorSuccess;
}

err_status_t ServerMigration::resume(CBaseXmlParser& parser)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A refused resume answers with the session it named.
    auto asked = std::make_shared<CRsmMigrationInfo>();
    readBodyDocument(parser.packetDocument(), QStringLiteral("RsmMigrationInfo"), *asked);
    parser.setReplyBody({asked});
    const err_status_t checked = checkRequest(*asked, {MigInterrupted});
    if (checked != Global::ErrorSuccess)
        return checked;
    const err_status_t res = toErrStatus(m_pCtx->Reinit());
    if (res != Global::ErrorSuccess)
        return res;
    m_nState = MigReady;
    m_pCtx->migrationInfo().setHostName(QHostInfo::localHostName());
    m_pCtx->migrationInfo().setPort(m_computer.diskClonePort());
    parser.setReplyBody({std::make_shared<CRsmMigrationInfo>(m_pCtx->migrationInfo())});
    return Global::ErrorSuccess;
}

err_status_t ServerMigration::finish(CBaseXmlParser& parser)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const err_status_t checked = checkRequest(parser, {MigReady});
    if (checked != Global::ErrorSuccess)
        return checked;
    m_nState = MigFinishing;
    m_pCtx->Deinit();
    deleteContext();
    return Global::ErrorSuccess;
}

err_status_t ServerMigration::nextItem(CBaseXmlParser& parser)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const err_status_t checked = checkRequest(parser, {MigReady});
    if (checked != Global::ErrorSuccess)
        return checked;
    CRsmMigServerCtx* context = m_pCtx;
    m_nState = MigStepRunning;
    lock.unlock();
    const err_status_t res = toErrStatus(context->MigrateNextItem());
    lock.lock();
    // Nobody deletes a context while its step runs: cancels wait for the step first.
    m_nState = res == Global::ErrorSuccess ? MigReady : MigInterrupted;
    m_stepEnded.notify_all();
    return res;
}

err_status_t ServerMigration::query(CBaseXmlParser&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pCtx)
        return Global::ErrNoMigrationContext;
    if (m_nState < MigReady || m_nState > MigInterrupted)
        return Global::ErrMigrationContextState;
    return Global::ErrorSuccess;
}

err_status_t ServerMigration::cancelRequest(CBaseXmlParser& parser)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const err_status_t checked = checkRequest(parser, {MigReady, MigStepRunning, MigInterrupted});
    if (checked != Global::ErrorSuccess)
        return checked;
    if (m_nState != MigInterrupted) {
        m_pCtx->Interrupt(agentStatus(Global::ErrCancelled));
        waitForStep(lock);
        if (!m_pCtx)
            return Global::ErrNoMigrationContext;   // another cancel came first
        m_nState = MigInterrupted;
    }
    m_nState = MigCancelling;
    m_pCtx->Cancel();
    deleteContext();
    return Global::ErrorSuccess;
}

bool ServerMigration::interrupt(err_status_t status)
{
    bool notify = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_pCtx)
            return false;
        if (m_nState == MigReady) {
            m_pCtx->Interrupt(toAgentStatus(status));
            m_nState = MigInterrupted;
            notify = true;
        } else if (m_nState == MigStepRunning) {
            m_pCtx->Interrupt(toAgentStatus(status));
            waitForStep(lock);
            if (m_pCtx)
                m_nState = MigInterrupted;
        }
    }
    return notify;
}

void ServerMigration::cancel()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_pCtx)
        return;
    if (m_nState == MigStepRunning) {
        m_pCtx->Interrupt(agentStatus(Global::ErrCancelled));
        waitForStep(lock);
        if (!m_pCtx)
            return;
    }
    m_nState = MigCancelling;
    m_pCtx->Cancel();
    deleteContext();
}

quint32 ServerMigration::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pCtx ? m_nState : MigNone;
}
