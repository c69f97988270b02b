#pragma once
// The server computer's handlers called as the packet workers call them, through the XML
// server's table: a request text made here, its parser, and the reply read back. The test computer migrates items that wait at a
// latch (a step ends when the test lets it go or an interrupt stops it) and takes its Xen virtual
// machine from a provider the test hands it.

#include "agent/core/CNetServerComputer.h"
#include "agent/migration/RegistryBuild.h"
#include "agent/migration/RsmPhysMigServerCtx.h"
#include "platform/agentmodel/CBaseXmlParser.h"
#include "platform/agentmodel/P2VXML.h"
#include "testsupport/EventLog.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace HandlerTesting {

using Relocor::IOChannel::LinkRef;

inline QString statusText(err_status_t status)
{
    return QStringLiteral("0x") + QString::number(status, 16).toUpper();
}

// A request of the client with these documents in its body.
inline CBaseXmlParser request(CNetServerComputer& computer, PACKET_TYPE type,
                              std::initializer_list<const CBaseNode*> documents = {}, const LinkRef& from = LinkRef())
{
    P2VXML packet;
    packet.setPacketVersion(QString::number(computer.handshakeVersion()));
    packet.setPacketType(type);
    packet.setPacketSubmit(PACKET_SUBMIT_REQUEST);
    packet.setPacketNumber(1);
    for (const CBaseNode* document : documents)
        packet.setBodyDocument(*document);
    return CBaseXmlParser(&computer, P2V::Incoming{std::make_shared<const P2VXML>(packet), from, nullptr});
}

// Serves the request as a packet worker does, by the handler of its type; the reply stays in it.
inline CBaseXmlParser& serve(CNetServerComputer& computer, CBaseXmlParser& parser)
{
    computer.getXmlServer()->serve(parser);
    return parser;
}

// A document of the reply's body; a default one when the reply has none.
template <class Doc>
Doc replyDocument(const CBaseXmlParser& parser, const QString& tag)
{
    Doc document;
    QDomElement element = parser.reply().bodyElement(tag);
    if (!element.isNull())
        document.readXml(&element, QString(), false);
    return document;
}

// One migration item that runs until the test releases it (with its result) or an interrupt
// stops it (with the interrupt's status); "step ended" goes to `ends` as it returns. One that
// holds through interrupts ends on its release alone, keeping whoever waits for the step waiting.
// The context migrates it through a LatchEntry.
class LatchItem {
public:
    explicit LatchItem(EventLog* ends = nullptr, bool holdsThroughInterrupts = false)
        : m_ends(ends), m_holds(holdsThroughInterrupts)
    {
    }
    err_status_t Migrate(CRsmMigServerCtx& context)
    {
        const err_status_t result = run(context);
        if (m_ends)
            m_ends->add(QStringLiteral("step ended"));
        return result;
    }
    // Waits until `count` steps have started.
    bool waitStarted(int count, int timeoutMs = 15000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_started >= count; });
    }
    // Waits until a running step saw an interrupt.
    bool waitInterrupted(int timeoutMs = 15000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_interrupted; });
    }
    void release(err_status_t result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = result;
        m_released = true;
        m_cv.notify_all();
    }

private:
    err_status_t run(CRsmMigServerCtx& context)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_started;
        m_cv.notify_all();
        for (;;) {
            if (m_released) {
                m_released = false;
                return m_result;
            }
            const err_status_t status = toErrStatus(context.GetStatus());
            if (status != Global::ErrorSuccess && !m_holds)
                return status;
            if (status != Global::ErrorSuccess && !m_interrupted) {
                m_interrupted = true;
                m_cv.notify_all();
            }
            m_cv.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

    EventLog* m_ends;
    const bool m_holds;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_started = 0;
    bool m_released = false;
    bool m_interrupted = false;
    err_status_t m_result = Global::ErrorSuccess;
};

// The registry's entry of a latch: it starts as every entry does (an interrupt that came first
// ends it with its code), then runs the latch.
class LatchEntry : public CRsmMigServerCtx::IMigrationEntry {
public:
    LatchEntry(CRsmMigServerCtx::MigrationRegistry* registry, std::shared_ptr<LatchItem> latch)
        : IMigrationEntry(registry), m_latch(std::move(latch))
    {
    }
    AgentStatus Migrate() override
    {
        CRsmMigServerCtx::MigrateAttempt attempt(*this);
        const AgentStatus refused = attempt.Check();
        return refused != Global::ErrorSuccess ? refused : toAgentStatus(m_latch->Migrate(*registry->owner));
    }

private:
    const std::shared_ptr<LatchItem> m_latch;
};

// A context of this computer whose registry holds the given items.
class LatchContext : public CRsmPhysMigServerCtx {
public:
    LatchContext(CNetComputer* computer, std::vector<std::shared_ptr<LatchItem>> items, std::string refusal)
        : CRsmPhysMigServerCtx(computer), m_items(std::move(items)), m_refusal(std::move(refusal))
    {
    }

    AgentStatus InitRegistry() override
    {
        if (!m_refusal.empty())
            return BuildRegistry([this](MigrationRegistry&) {
                throw RegistryBuild::Failure(MigrationStatus::ErrFsCheck, m_refusal);
            });
        MigrationRegistry* registry = NewRegistry();
        for (const auto& item : m_items)
            registry->queue.push_back(SmartPtr<IMigrationEntry>(new LatchEntry(registry, item)));
        SetRegistry(registry);
        return AgentStatus::Success;
    }

private:
    std::vector<std::shared_ptr<LatchItem>> m_items;
    const std::string m_refusal;
};

class TestServerComputer : public CNetServerComputer {
public:
    TestServerComputer()
    {
        // The UDP endpoint takes the agent's fixed port: only in its own tests.
        setUdpAgentEnabled(false);
        connect(this, &CBaseComputer::sNotification, this,
                [this](NOTIFICATION_WORKING n, quint32 value) { notes.add(QStringLiteral("%1 %2").arg(n).arg(statusText(value))); },
                Qt::DirectConnection);
    }

    // The items of the next physical context, a test context that reads no disks; none: its
    // registry stays empty.
    std::vector<std::shared_ptr<LatchItem>> items;
    // Set: the next physical context refuses to begin, a file system failing its check so.
    std::string refusal;
    // Makes the Xen provider; none: no Xen source.
    std::function<IXenVmProvider*(const QString&)> xenProviders;
    QStringList xenNames;
    EventLog notes;

    using CNetServerComputer::customEvent;
    using CNetServerComputer::interruptMigration;
    using CNetServerComputer::startCloneThread;
    using CNetServerComputer::stopCloneThread;

protected:
    CRsmMigServerCtx* newMigrationContext(bool blockDevices) override
    {
        if (blockDevices)
            return CNetServerComputer::newMigrationContext(blockDevices);
        return new LatchContext(this, items, refusal);
    }
    IXenVmProvider* createXenVmProvider(const QString& vmName) override
    {
        xenNames.append(vmName);
        return xenProviders ? xenProviders(vmName) : CNetServerComputer::createXenVmProvider(vmName);
    }
};

} // namespace HandlerTesting
