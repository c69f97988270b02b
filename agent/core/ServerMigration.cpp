#include "agent/core/ServerMigration.h"

#include "agent/migration/RsmMigServerCtx.h"
#include "common/Logger.h"
#include "platform/agentmodel/CBaseXmlParser.h"
#include "platform/agentmodel/CNetComputer.h"
#include "platform/agentmodel/CSystem.h"
#include "platform/agentmodel/PacketTypes.h"

#include <QDomDocument>
#include <QHostInfo>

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

err_status_t ServerMigration::checkSession(CBaseXmlParser& parser)
{
    if (!m_pCtx)
        return Global::ErrNoMigrationContext;
    std::lock_guard<std::recursive_mutex> docs(m_computer.documentsMutex());
    m_computer.deserializeRsmMigrationInfo(parser.packetDocument());
    if (m_computer.rsmMigrationInfo().getSessionId() != m_pCtx->migrationInfo().getSessionId())
        return Global::ErrMigrationSession;
    return Global::ErrorSuccess;
}

err_status_t ServerMigration::begin(CBaseXmlParser& parser, bool blockDevices)
{
    if (m_pCtx) {
        std::lock_guard<std::recursive_mutex> docs(m_computer.documentsMutex());
        m_computer.rsmMigrationInfo().Clear();
        return Global::ErrMigrationContextExists;
    }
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
    const err_status_t res = m_pCtx->Init();
    std::lock_guard<std::recursive_mutex> docs(m_computer.documentsMutex());
    if (res != Global::ErrorSuccess) {
        // The client and whoever watches the agent learn why, not the status alone.
        const QString reason = QString::fromStdString(m_pCtx->InitFailureText());
        deleteContext();
        m_computer.rsmMigrationInfo().Clear();
        parser.setReplyText(reason);
        emit m_computer.sMigrationRefused(res, reason);
        return res;
    }
    m_nState = MigReady;
    m_computer.rsmMigrationInfo() = m_pCtx->migrationInfo();
    return Global::ErrorSuccess;
}

err_status_t ServerMigration::migrateNextItem(std::unique_lock<std::mutex>& lock)
{
    CRsmMigServerCtx* context = m_pCtx;
    m_nState = MigStepRunning;
    lock.unlock();
    const err_status_t res = context->MigrateNextItem();
    lock.lock();
    // Nobody deletes a context while its step runs: cancels wait for the step first.
    m_nState = res == Global::ErrorSuccess ? MigReady : MigInterrupted;
    m_stepEnded.notify_all();
    return res;
}

err_status_t ServerMigration::cancelRequest(std::unique_lock<std::mutex>& lock)
{
    if (m_nState != MigInterrupted) {
        m_pCtx->Interrupt(Global::ErrCancelled);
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

void ServerMigration::handle(CBaseXmlParser& parser)
{
    const PACKET_TYPE type = parser.packetType();
    const P2V::PacketKind* kind = P2V::FindPacketKind(type);
    if (!kind || !kind->reply)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    ZLV_LOG(0, kLog, "Process RsmMigration packet type %d", int(type));

    err_status_t status = Global::ErrorSuccess;
    switch (type) {
    case P2V::PT_RSM_BEGIN:
    case P2V::PT_BLOCK_BEGIN:
        status = begin(parser, type == P2V::PT_BLOCK_BEGIN);
        break;
    case P2V::PT_RSM_RESUME:
    case P2V::PT_BLOCK_RESUME:
        status = checkSession(parser);
        if (status != Global::ErrorSuccess)
            break;
        if (m_nState != MigInterrupted) {
            status = Global::ErrMigrationContextState;
            break;
        }
        status = m_pCtx->Reinit();
        if (status == Global::ErrorSuccess) {
            m_nState = MigReady;
            m_pCtx->migrationInfo().setHostName(QHostInfo::localHostName());
            m_pCtx->migrationInfo().setPort(m_computer.diskClonePort());
            std::lock_guard<std::recursive_mutex> docs(m_computer.documentsMutex());
            m_computer.rsmMigrationInfo() = m_pCtx->migrationInfo();
        }
        break;
    case P2V::PT_RSM_FINISH:
    case P2V::PT_BLOCK_FINISH:
        status = checkSession(parser);
        if (status != Global::ErrorSuccess)
            break;
        if (m_nState != MigReady) {
            status = Global::ErrMigrationContextState;
            break;
        }
        m_nState = MigFinishing;
        m_pCtx->Deinit();
        deleteContext();
        break;
    case P2V::PT_RSM_NEXT:
    case P2V::PT_BLOCK_NEXT:
        status = checkSession(parser);
        if (status != Global::ErrorSuccess)
            break;
        status = m_nState == MigReady ? migrateNextItem(lock) : Global::ErrMigrationContextState;
        break;
    case P2V::PT_RSM_QUERY:
    case P2V::PT_BLOCK_QUERY:
        if (!m_pCtx)
            status = Global::ErrNoMigrationContext;
        else if (m_nState < MigReady || m_nState > MigInterrupted)
            status = Global::ErrMigrationContextState;
        break;
    case P2V::PT_RSM_CANCEL:
    case P2V::PT_BLOCK_CANCEL:
        status = checkSession(parser);
        if (status != Global::ErrorSuccess)
            break;
        if (m_nState < MigReady || m_nState > MigInterrupted) {
            status = Global::ErrMigrationContextState;
            break;
        }
        status = cancelRequest(lock);
        break;
    default:
        return;   // replies of these types travel the other way
    }
    parser.answer(status, kind->reply);
}

bool ServerMigration::interrupt(err_status_t status)
{
    bool notify = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_pCtx)
            return false;
        if (m_nState == MigReady) {
            m_pCtx->Interrupt(status);
            m_nState = MigInterrupted;
            notify = true;
        } else if (m_nState == MigStepRunning) {
            m_pCtx->Interrupt(status);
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
        m_pCtx->Interrupt(Global::ErrCancelled);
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
