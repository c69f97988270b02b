/*
 * Runs at most one migration at a time as a small state machine around a context object. A begin
 * creates the context and makes it ready; each next-item request runs one step and returns it to
 * ready or leaves it interrupted, from where a resume makes it ready again; a finish or a cancel
 * deletes it. The context pointer and the state change together under one mutex, which is released
 * only while a step runs or while another thread waits for that step. Requests other than begin
 * and query must name the session that begin created.
 */
#include "agent/core/ServerMigration.h"

#include "agent/migration/RsmMigServerCtx.h"
#include "common/Logger.h"
#include "common/PeerLines.h"
#include "platform/agentmodel/CNetComputer.h"
#include "platform/agentmodel/CSystem.h"
#include "platform/agentmodel/PacketTypes.h"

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
        // A system that does not read is left out of the log and the loop goes on; the migration
        // itself does not depend on this function.
        if (system.readXml(&element, QString(), false) != ZLV_S_OK)
            continue;
        const CSystemLayout* root = system.GetLayoutByFlags(CSystem::kLayoutRoot);
        ZLV_LOG(2, kLog, "The migration holds the system '%s' with its root on %s",
                peerLogText(system.getName(), 128).constData(),
                root ? peerLogText(root->getVolumeId(), 128).constData() : "no volume");
    }
}

// A list of the begin's body as a document; empty when the body lacks it or it does not read.
template <class List>
List bodyList(const P2VXML& request, const QString& tag)
{
    List list;
    const QString xml = request.bodyElementText(tag);
    // Whatever a failed read left in the list is dropped, so the engine gets a whole list or an
    // empty one.
    if (!xml.isEmpty() && list.fromString(xml) != ZLV_S_OK)
        list = List();
    return list;
}

} // namespace

// The computer is held by reference and must outlive this object. The factory is kept and called
// once for each begin that finds no context.
ServerMigration::ServerMigration(CNetComputer& computer, ContextFactory newContext)
    : m_computer(computer), m_newContext(std::move(newContext))
{
}

ServerMigration::~ServerMigration()
{
    // Waits for a running step before it cancels, so destruction can take as long as that step
    // needs to stop.
    cancel();
}

void ServerMigration::deleteContext()
{
    // Call with the mutex held and no step running, since nextItem() still uses the context after
    // its step. It only frees: Deinit() or Cancel() is up to the caller, and a failed Init() is
    // followed by neither.
    delete m_pCtx;
    m_pCtx = nullptr;
    m_nState = MigNone;
}

void ServerMigration::waitForStep(std::unique_lock<std::mutex>& lock)
{
    // A cancel that wakes first may already have deleted the context, so the wait also ends on a
    // null pointer. Callers must test m_pCtx again before they touch it.
    m_stepEnded.wait(lock, [this] { return !m_pCtx || m_nState != MigStepRunning; });
}

AgentStatus ServerMigration::checkRequest(const P2V::Incoming& request, std::initializer_list<State> states)
{
    CRsmMigrationInfo asked;
    readBodyDocument(*request.packet, QStringLiteral("RsmMigrationInfo"), asked);
    return checkRequest(asked, states);
}

AgentStatus ServerMigration::checkRequest(const CRsmMigrationInfo& asked, std::initializer_list<State> states)
{
    // The order decides which error the client sees: no context, then a foreign session, then a
    // wrong state. A finish with the right session while a step runs gets
    // ErrMigrationContextState.
    if (!m_pCtx)
        return agentStatus(Global::ErrNoMigrationContext);
    if (asked.getSessionId() != m_pCtx->migrationInfo().getSessionId())
        return agentStatus(Global::ErrMigrationSession);
    return std::find(states.begin(), states.end(), m_nState) != states.end()
               ? AgentStatus::Success
               : agentStatus(Global::ErrMigrationContextState);
}

P2V::Reply ServerMigration::begin(const P2V::Incoming& request, bool blockDevices)
{
    const PACKET_TYPE replyType = P2V::ReplyTypeOf(request.type());
    std::unique_lock<std::mutex> lock(m_mutex);
    // A refused begin answers with an empty session.
    const P2V::Reply::Body noSession{std::make_shared<CRsmMigrationInfo>()};
    // Checked before the packet is read into the computer, so a second begin leaves the system
    // list of the current migration alone.
    if (m_pCtx)
        return P2V::Reply(replyType, Global::ErrMigrationContextExists).withBody(noSession);
    const P2VXML& packet = *request.packet;
    // The computer keeps the systems for the Xen source, which corrects them.
    m_computer.deserializeSystemList(packet);
    logMigratedSystems(m_computer.systemListXml());

    // The engine migrates what this request selected, handed over as a value.
    CRsmMigServerCtx::Selection selection;
    selection.disks = bodyList<CDiskList>(packet, CNetComputer::kDiskListTag);
    selection.volumes = bodyList<CVolumeList>(packet, CNetComputer::kVolumeListTag);
    selection.gptToGpt = m_computer.peerCompatibility().IsPacketSupported(P2V::PT_GPT_TO_GPT);
    // The factory must return a non-null object made with new: it is used at once and
    // deleteContext() deletes it.
    m_pCtx = m_newContext(blockDevices);
    m_pCtx->SetSelection(std::move(selection));
    CRsmMigrationInfo& info = m_pCtx->migrationInfo();
    // A fresh id for each begin, so requests that still name an earlier migration fail in
    // checkRequest().
    info.setSessionId(QUuid::createUuid());
    info.setStartTime(QDateTime::currentDateTimeUtc());
    info.setHostName(QHostInfo::localHostName());
    info.setPort(m_computer.diskClonePort());
    // Runs under the mutex, so other threads do not see a context that is still in MigNone; their
    // calls wait until it is ready or deleted.
    const AgentStatus res = m_pCtx->Init();
    if (res != Global::ErrorSuccess) {
        // The client and whoever watches the agent learn why, not the status alone.
        const QString reason = QString::fromStdString(m_pCtx->InitFailureText());
        // The reason was copied above because its source, the context, is gone after this line.
        deleteContext();
        emit m_computer.sMigrationRefused(toErrStatus(res), reason);
        return P2V::Reply(replyType, res).withBody(noSession).withText(reason);
    }
    m_nState = MigReady;
    // The reply carries its own copy of the session, as the context may be deleted while the reply
    // is still in use.
    return P2V::Reply(replyType, AgentStatus::Success)
        .withBody({std::make_shared<CRsmMigrationInfo>(m_pCtx->migrationInfo())});
}

P2V::Reply ServerMigration::resume(const P2V::Incoming& request)
{
    const PACKET_TYPE replyType = P2V::ReplyTypeOf(request.type());
    std::unique_lock<std::mutex> lock(m_mutex);
    // A refused resume answers with the session it named.
    auto asked = std::make_shared<CRsmMigrationInfo>();
    readBodyDocument(*request.packet, QStringLiteral("RsmMigrationInfo"), *asked);
    const AgentStatus checked = checkRequest(*asked, {MigInterrupted});
    if (checked != Global::ErrorSuccess)
        return P2V::Reply(replyType, checked).withBody({asked});
    const AgentStatus res = m_pCtx->Reinit();
    // The state stays MigInterrupted here, so the client can send another resume for the same
    // session.
    if (res != Global::ErrorSuccess)
        return P2V::Reply(replyType, res).withBody({asked});
    m_nState = MigReady;
    m_pCtx->migrationInfo().setHostName(QHostInfo::localHostName());
    m_pCtx->migrationInfo().setPort(m_computer.diskClonePort());
    return P2V::Reply(replyType, AgentStatus::Success)
        .withBody({std::make_shared<CRsmMigrationInfo>(m_pCtx->migrationInfo())});
}

P2V::Reply ServerMigration::finish(const P2V::Incoming& request)
{
    const PACKET_TYPE replyType = P2V::ReplyTypeOf(request.type());
    std::unique_lock<std::mutex> lock(m_mutex);
    const AgentStatus checked = checkRequest(request, {MigReady});
    if (checked != Global::ErrorSuccess)
        return P2V::Reply(replyType, checked);
    // Not visible from outside: deleteContext() sets MigNone before the mutex is released. The
    // same holds for MigCancelling.
    m_nState = MigFinishing;
    m_pCtx->Deinit();
    deleteContext();
    return P2V::Reply(replyType, AgentStatus::Success);
}

P2V::Reply ServerMigration::nextItem(const P2V::Incoming& request)
{
    const PACKET_TYPE replyType = P2V::ReplyTypeOf(request.type());
    std::unique_lock<std::mutex> lock(m_mutex);
    const AgentStatus checked = checkRequest(request, {MigReady});
    if (checked != Global::ErrorSuccess)
        return P2V::Reply(replyType, checked);
    // The step goes through a local pointer because m_pCtx may be read only under the mutex.
    // MigStepRunning, set before the unlock, makes a second next-item or a finish fail and makes
    // cancels wait.
    CRsmMigServerCtx* context = m_pCtx;
    m_nState = MigStepRunning;
    lock.unlock();
    const AgentStatus res = context->MigrateNextItem();
    lock.lock();
    // Nobody deletes a context while its step runs: cancels wait for the step first.
    const QString reason = QString::fromStdString(context->ItemFailureText());
    // A failed step needs a resume before the next item is accepted. The state must change before
    // the notify, or the waiters would find MigStepRunning and sleep on.
    m_nState = res == Global::ErrorSuccess ? MigReady : MigInterrupted;
    m_stepEnded.notify_all();
    if (res == Global::ErrorSuccess || reason.isEmpty())
        return P2V::Reply(replyType, res);
    // A volume the agent would not copy as it stands: the client and whoever watches the agent
    // learn which one, and why.
    emit m_computer.sMigrationRefused(toErrStatus(res), reason);
    return P2V::Reply(replyType, res).withText(reason);
}

P2V::Reply ServerMigration::query(const P2V::Incoming& request)
{
    const PACKET_TYPE replyType = P2V::ReplyTypeOf(request.type());
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pCtx)
        return P2V::Reply(replyType, Global::ErrNoMigrationContext);
    // Accepts 2 to 4, that is ready, running or interrupted. It can answer during a step because
    // the step does not hold the mutex.
    if (m_nState < MigReady || m_nState > MigInterrupted)
        return P2V::Reply(replyType, Global::ErrMigrationContextState);
    return P2V::Reply(replyType, AgentStatus::Success);
}

P2V::Reply ServerMigration::cancelRequest(const P2V::Incoming& request)
{
    const PACKET_TYPE replyType = P2V::ReplyTypeOf(request.type());
    std::unique_lock<std::mutex> lock(m_mutex);
    const AgentStatus checked = checkRequest(request, {MigReady, MigStepRunning, MigInterrupted});
    if (checked != Global::ErrorSuccess)
        return P2V::Reply(replyType, checked);
    // A running step is told to stop and waited for; for a ready context the wait returns at once.
    // An interrupted one needs neither and goes straight to Cancel().
    if (m_nState != MigInterrupted) {
        m_pCtx->Interrupt(agentStatus(Global::ErrCancelled));
        waitForStep(lock);
        if (!m_pCtx)
            return P2V::Reply(replyType, Global::ErrNoMigrationContext);   // another cancel came first
        m_nState = MigInterrupted;
    }
    m_nState = MigCancelling;
    m_pCtx->Cancel();
    deleteContext();
    return P2V::Reply(replyType, AgentStatus::Success);
}

bool ServerMigration::interrupt(AgentStatus status)
{
    bool notify = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_pCtx)
            return false;
        // Only this branch returns true. A step that was running reports its end through its own
        // reply, and a context already interrupted is left as it is.
        if (m_nState == MigReady) {
            m_pCtx->Interrupt(status);
            m_nState = MigInterrupted;
            notify = true;
        } else if (m_nState == MigStepRunning) {
            m_pCtx->Interrupt(status);
            waitForStep(lock);
            // Overrides MigReady as well: a step that still succeeded after the interrupt must not
            // leave the context open for the next item.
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
    // Unlike cancelRequest(), this checks no session and also accepts a context that is ready or
    // interrupted without interrupting it first.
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
