/*
 * Opens the host's disks through the disk API and describes them for the client. describeSystem
 * hands the reading to a detached thread, if one can be started, and waits on a Collection, so
 * that stopCollecting can free the waiting worker even while a disk read hangs. What the thread
 * uses is held by shared pointers, because it may outlive this object. The held computer is
 * guarded by m_computerMutex, the list of collections by m_collectMutex. StartDaApi has to come
 * before createIComputer, and before a description when no computer is held.
 */
#include "platform/agentmodel/CLocalComputer.h"

#include "common/Logger.h"
#include "platform/agentmodel/CSystem.h"
#include "platform/agentmodel/PacketRoad.h"
#include "platform/agentmodel/PacketTypes.h"
#include "platform/agentmodel/SysConfigBuilder.h"
#include "platform/kestrune/Computer.h"
#include "platform/kestrune/SectorSource.h"

#include <QDomDocument>

#include <condition_variable>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace {
std::mutex g_daApiMutex;
// Counts the StartDaApi calls not yet matched by StopDaApi, for the whole process; the session
// counts as started while this is above 0.
int g_daApiUsers = 0;

// Linux allows a thread name 16 bytes with its ending zero; this one takes 15.
const char kCollectorThreadName[] = "disk collector";

std::shared_ptr<Zolvane::Kestrune::IComputer> held(Zolvane::Kestrune::IComputer* computer)
{
    // The result takes over the caller's reference. A shared pointer made with a deleter calls it
    // for a null pointer too, hence the check.
    return std::shared_ptr<Zolvane::Kestrune::IComputer>(computer, [](Zolvane::Kestrune::IComputer* c) {
        if (c)
            c->Release();
    });
}
} // namespace

// One description under way, shared by the worker that waits for it and the thread that reads the
// disks. The reading thread holds only this, the computer it reads and the gate: one left behind
// touches nothing else when its last read ends.
struct CLocalComputer::Collection {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool stopped = false;
    // The status that stands when nothing gets collected, for example because the disk API session
    // is not started.
    err_status_t status = Global::ErrSysDataNoDiskAccess;
    std::shared_ptr<Zolvane::Kestrune::IComputer> made;   // when none was held
    std::shared_ptr<CSysConfig> config;

    // On the reading thread. One description of a computer at a time: the disk API's objects are
    // not read by two at once.
    void collect(std::shared_ptr<Zolvane::Kestrune::IComputer> computer,
                 const std::shared_ptr<Zolvane::Kestrune::ReadGate>& gate, const SysConfig::MountTable& mounts,
                 const std::shared_ptr<std::mutex>& oneAtATime)
    {
        std::lock_guard<std::mutex> turn(*oneAtATime);
        std::shared_ptr<Zolvane::Kestrune::IComputer> opened;
        if (!computer) {
            Zolvane::Kestrune::CWrapError error;
            opened = held(Zolvane::Kestrune::GetDaLocalComputer(error, nullptr, gate));
            // Being cancelled is the outcome of a stop, not a failure of the disks, so it gets no
            // line.
            if (!opened && error.GetCode() != Zolvane::Kestrune::KES_E_CANCELLED)
                ZLV_LOG(0, "AgentCore", "No disk API computer: the disk API could not open this host's disks, 0x%X",
                        error.GetCode());
            computer = opened;
        }
        std::shared_ptr<CSysConfig> described;
        if (computer && !gate->IsStopped()) {
            described = std::make_shared<CSysConfig>();
            *described = SysConfig::Describe(*computer, mounts);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            // The gate is asked again because a stop during Describe may have cut reads short;
            // such a description is dropped.
            if (described && !gate->IsStopped()) {
                status = Global::ErrorSuccess;
                // Stays null when a held computer was read, so describeSystem then has nothing new
                // to keep.
                made = std::move(opened);
                config = std::move(described);
            }
        }
        changed.notify_all();
    }
};

CLocalComputer::CLocalComputer(QObject* parent)
    : CBaseComputer(parent), m_readGate(std::make_shared<Zolvane::Kestrune::ReadGate>()),
      m_describing(std::make_shared<std::mutex>())
{
}

CLocalComputer::~CLocalComputer()
{
    releaseIComputer();
}

void CLocalComputer::StartDaApi()
{
    std::lock_guard<std::mutex> lock(g_daApiMutex);
    ++g_daApiUsers;
}

bool CLocalComputer::IsDaApiStarted()
{
    std::lock_guard<std::mutex> lock(g_daApiMutex);
    return g_daApiUsers > 0;
}

void CLocalComputer::StopDaApi()
{
    std::lock_guard<std::mutex> lock(g_daApiMutex);
    if (g_daApiUsers > 0)
        --g_daApiUsers;
}

void CLocalComputer::createIComputer()
{
    // Held during the opening, so that two calls cannot both open the disks: the second finds what
    // the first one opened.
    std::lock_guard<std::mutex> lock(m_computerMutex);
    if (m_pIComputer)
        return;
    if (!IsDaApiStarted()) {
        ZLV_LOG(0, "AgentCore", "No disk API computer: the disk API session is not started");
        return;
    }
    Zolvane::Kestrune::CWrapError error;
    m_pIComputer = held(Zolvane::Kestrune::GetDaLocalComputer(error, nullptr, m_readGate));
    if (!m_pIComputer)
        ZLV_LOG(0, "AgentCore", "No disk API computer: the disk API could not open this host's disks, 0x%X", error.GetCode());
}

Zolvane::Kestrune::IComputer* CLocalComputer::getIComputer() const
{
    std::lock_guard<std::mutex> lock(m_computerMutex);
    // A bare pointer without a reference of its own: it is good only as long as the computer is
    // not replaced or released.
    return m_pIComputer.get();
}

void CLocalComputer::setIComputer(Zolvane::Kestrune::IComputer* computer)
{
    // Declared before the lock and so destroyed after it: the replaced computer, swapped into
    // taken, is let go with the mutex already free.
    std::shared_ptr<Zolvane::Kestrune::IComputer> taken = held(computer);
    std::lock_guard<std::mutex> lock(m_computerMutex);
    m_pIComputer.swap(taken);
}

void CLocalComputer::releaseIComputer()
{
    std::shared_ptr<Zolvane::Kestrune::IComputer> released;
    std::lock_guard<std::mutex> lock(m_computerMutex);
    m_pIComputer.swap(released);
}

bool CLocalComputer::initDiskList()
{
    std::lock_guard<std::mutex> lock(m_computerMutex);
    if (!m_pIComputer) {
        ZLV_LOG(0, "AgentCore", "No disk list: there is no disk API computer");
        return false;
    }
    const uint32_t count = m_pIComputer->GetDiskCount();
    ZLV_LOG(2, "AgentCore", "The computer has %u disks", count);
    for (uint32_t i = 0; i < count; ++i) {
        const Zolvane::Kestrune::IDisk* disk = m_pIComputer->GetDisk(i);
        if (disk)
            ZLV_LOG(2, "AgentCore", "Disk %u: %llu sectors of %u bytes, %u partitions", disk->GetNumber(),
                    (unsigned long long)disk->GetSizeInSectors(), disk->GetSectorSize(), disk->GetPartitionCount());
    }
    // True also for a computer without disks: the loop only logs.
    return true;
}

bool CLocalComputer::checkIntegrity() const
{
    std::lock_guard<std::mutex> lock(m_computerMutex);
    if (!m_pIComputer)
        return false;
    for (uint32_t i = 0; i < m_pIComputer->GetDiskCount(); ++i) {
        const Zolvane::Kestrune::IDisk* disk = m_pIComputer->GetDisk(i);
        if (!disk || disk->GetError() != Zolvane::Kestrune::KES_SUCCESS) {
            ZLV_LOG(0, "AgentCore", "Disk %u did not open cleanly: 0x%X", disk ? disk->GetNumber() : i,
                    disk ? disk->GetError() : 0u);
            return false;
        }
    }
    return true;
}

int CLocalComputer::initSystemList(const std::function<void(CSystem&)>& correct)
{
    QDomDocument document;
    if (systemListXml().isEmpty() || !document.setContent(systemListXml()))
        return 0;
    QDomElement list = document.documentElement();
    int count = 0;
    for (QDomElement element = list.firstChildElement(QStringLiteral("System")); !element.isNull();) {
        // Taken before replaceChild, which removes the element from the list and with it the way
        // to its siblings.
        const QDomElement next = element.nextSiblingElement(QStringLiteral("System"));
        CSystem system;
        // A system that does not read stays in the list as it was and is not counted.
        if (system.readXml(&element, QString(), false) == ZLV_S_OK) {
            correct(system);
            list.replaceChild(system.getXml(&document, true), element);
            ++count;
        }
        element = next;
    }
    setSystemListXml(document.toString(-1));
    return count;
}

P2V::Reply CLocalComputer::describeSystem()
{
    std::shared_ptr<Zolvane::Kestrune::IComputer> computer;
    {
        std::lock_guard<std::mutex> lock(m_computerMutex);
        // A reference of its own keeps the computer alive for the reading even if it is released
        // or replaced meanwhile.
        computer = m_pIComputer;
    }
    auto collection = std::make_shared<Collection>();
    bool stopped = false;
    {
        // Testing the flag and joining the list under one lock leaves no gap: a stop either finds
        // this collection in the list or has already set the flag that is read here.
        std::lock_guard<std::mutex> lock(m_collectMutex);
        stopped = m_bCollectStopped;
        if (!stopped) {
            m_collections.remove_if([](const std::weak_ptr<Collection>& c) { return c.expired(); });
            m_collections.push_back(collection);
        }
    }
    if (stopped) {
        collection->status = Global::ErrCancelled;
    } else if (!computer && !IsDaApiStarted()) {
        ZLV_LOG(0, "AgentCore", "No disk API computer: the disk API session is not started");
    } else {
        const SysConfig::MountTable mounts = SysConfig::ReadMountTable();
        // Local copies, so that the thread's lambda does not capture this.
        const std::shared_ptr<Zolvane::Kestrune::ReadGate> gate = m_readGate;
        const std::shared_ptr<std::mutex> oneAtATime = m_describing;
        try {
            std::thread([collection, computer, gate, mounts, oneAtATime] {
                pthread_setname_np(pthread_self(), kCollectorThreadName);
                collection->collect(computer, gate, mounts, oneAtATime);
            }).detach();
        } catch (const std::system_error& e) {
            ZLV_LOG(0, "AgentCore", "No thread to collect this computer's description (%s): it is read here", e.what());
            // Sets done before it returns, so the wait below ends at once.
            collection->collect(computer, gate, mounts, oneAtATime);
        }
        std::unique_lock<std::mutex> lock(collection->mutex);
        collection->changed.wait(lock, [&] { return collection->done || collection->stopped; });
        // A result finished before the stop is kept; only an unfinished one becomes cancelled.
        if (collection->stopped && !collection->done)
            collection->status = Global::ErrCancelled;
    }

    std::shared_ptr<CSysConfig> config;
    {
        // A reading thread left behind may still write to the collection, hence the lock.
        std::lock_guard<std::mutex> lock(collection->mutex);
        config = collection->status == Global::ErrorSuccess ? collection->config : nullptr;
        if (config && collection->made) {
            std::lock_guard<std::mutex> keep(m_computerMutex);
            // Another computer may have been set during the reading; that one stays, and the one
            // opened here is let go with the collection.
            if (!m_pIComputer)
                m_pIComputer = std::move(collection->made);
        }
    }
    P2V::Reply reply(P2V::PT_SYSTEM_CONFIG_REPLY, toAgentStatus(config ? Global::ErrorSuccess : collection->status));
    if (config) {
        ZLV_LOG(2, "AgentCore", "System configuration: %d disks, %d LVM volumes, %d systems",
                int(config->m_lstSysDisk.size()), int(config->m_lstSysVolume.size()), int(config->m_lstSystem.size()));
        reply.withBody({config});
    } else if (collection->status == Global::ErrCancelled) {
        reply.withText(QStringLiteral("The collection of this computer's description was stopped"));
    } else {
        reply.withText(QStringLiteral("This computer's disks could not be opened"));
    }
    return reply;
}

QStringList CLocalComputer::stopCollecting()
{
    std::list<std::weak_ptr<Collection>> collections;
    {
        std::lock_guard<std::mutex> lock(m_collectMutex);
        if (m_bCollectStopped)
            return {};
        m_bCollectStopped = true;
        // Taken out whole, so that the waiters are woken without holding m_collectMutex.
        collections.swap(m_collections);
    }
    QStringList left;
    // The gate is stopped before the waiters are woken, so a description still under way cannot
    // turn into a success after its request was cancelled.
    for (const QByteArray& device : m_readGate->Stop())
        left << QString::fromLocal8Bit(device);
    for (const std::weak_ptr<Collection>& weak : collections) {
        // Null when the request was answered and its reading thread has ended: there is nobody to
        // wake.
        if (const std::shared_ptr<Collection> collection = weak.lock()) {
            {
                std::lock_guard<std::mutex> lock(collection->mutex);
                // Set under the mutex: otherwise the change could fall between a waiter's test and
                // its sleep, and the wake-up would be lost.
                collection->stopped = true;
            }
            collection->changed.notify_all();
        }
    }
    for (const QString& device : left)
        ZLV_LOG(0, "AgentCore",
                "Reads of this computer's disks were stopped; a read of %s that had begun is left to end by itself "
                "(the kernel lets nobody interrupt it): it only reads, and nothing waits for it or uses what it reads",
                qUtf8Printable(device));
    return left;
}
