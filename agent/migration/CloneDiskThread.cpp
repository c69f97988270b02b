/*
 * Runs a listening acceptor on a thread of its own and serves one clone for each builder client
 * that connects. Start waits until run() publishes whether the acceptor listens; from then on the
 * acceptor's queued signals reach handlers on the clone thread, where CloneProcedure finds the
 * disk by the client's UUID, picks the mixed, GPT or basic route and passes the disk API a builder
 * over the client's image. The flag m_bCancel links setCancel with the running disk API call. A
 * failed clone raises it too, so the event loop ends and no further builder is served.
 */
#include "agent/migration/CloneDiskThread.h"

#include "agent/migration/AbstractDiskImageBuilder.h"
#include "agent/migration/CloneProgress.h"
#include "common/Logger.h"
#include "platform/agentmodel/CLocalComputer.h"
#include "platform/agentmodel/PacketTypes.h"
#include "platform/kestrune/Computer.h"
#include "platform/kestrune/Disk.h"
#include "platform/kestrune/FreezeShare.h"

using namespace Zolvane::Kestrune;

namespace {
const char kLog[] = "AgentCore";
constexpr IOService::IOSender::Type kSenderType = IOService::IOSender::RemoteDiskImageServer;
constexpr PACKET_TYPE kCloneTask = 48;
constexpr size_t kGptNumbered = 4;   // more entries than this: only the first three are numbered

// The running-task mark of the clone, held while the disk API clones.
class RunningClone {
public:
    // Paired with the destructor, so the mark comes off on every way out of the clone call.
    explicit RunningClone(CLocalComputer* computer) : m_pComputer(computer) { m_pComputer->addRunningTask(kCloneTask); }
    ~RunningClone() { m_pComputer->removeRunningTask(kCloneTask); }

private:
    CLocalComputer* const m_pComputer;
};
} // namespace

namespace CloneEntries {

// The indices are positions in the full list, not among the marked entries: marks on the first and
// third of three partitions give {0, 2}. ApiPartitions passes them on to the disk API's disk, so
// both partition lists must have the same order.
std::vector<int> MarkedIndices(const CPartitionList& partitions)
{
    std::vector<int> indices;
    for (int i = 0; i < partitions.GetCount(); ++i) {
        if (partitions.IsMarked(i))
            indices.push_back(i);
    }
    return indices;
}

void NumberGpt(std::vector<CloneGptPartitionParameters>& entries)
{
    // With four entries 4 > 4 is false, and they get 1 to 4. With five, entries 0 to 2 get 1 to 3,
    // and entries 3 and 4 keep number 0 and an unset flags[2].
    const size_t numbered = entries.size() > kGptNumbered ? 3 : entries.size();
    for (size_t i = 0; i < numbered; ++i) {
        entries[i].flags[2] = 1;
        entries[i].number = uint32_t(i + 1);
    }
}

} // namespace CloneEntries

// The selection is read only here. The configuration made from it is const, so every clone of
// every run works from the same disks and volumes.
CCloneDiskThread::CCloneDiskThread(CLocalComputer* computer, ICloneHost& host, CloneSelection selection)
    : m_pComputer(computer),
      m_host(host),
      m_cloneConfig(selection.disks, selection.volumes.selectedLvmVolumes())
{
    // Queued connections store their arguments in an event, for which Qt must know the types as
    // meta types. Both spellings, with and without const, are registered by name.
    qRegisterMetaType<SmartPtr<Rmdi::Client::DiReader>>("const SmartPtr<Rmdi::Client::DiReader>");
    qRegisterMetaType<SmartPtr<Rmdi::Client::DiReader>>("SmartPtr<Rmdi::Client::DiReader>");
    qRegisterMetaType<SmartPtr<Rmdi::Client::DiBuilder>>("const SmartPtr<Rmdi::Client::DiBuilder>");
    qRegisterMetaType<SmartPtr<Rmdi::Client::DiBuilder>>("SmartPtr<Rmdi::Client::DiBuilder>");
}

CCloneDiskThread::~CCloneDiskThread() = default;

AgentStatus CCloneDiskThread::Start()
{
    std::lock_guard<std::mutex> serial(m_mutex);
    if (isRunning())
        return agentStatus(CloneStatus::ErrAlreadyRunning);
    {
        std::lock_guard<std::mutex> lock(m_startMutex);
        // Cleared before the thread starts; otherwise the flag of an earlier run would satisfy the
        // wait below and Start would return that run's result.
        m_bStartPublished = false;
    }
    start(QThread::InheritPriority);
    AgentStatus result;
    {
        // The published flag keeps a result that run() gave before this wait began.
        std::unique_lock<std::mutex> lock(m_startMutex);
        m_started.wait(lock, [this] { return m_bStartPublished; });
        result = m_startResult;
    }
    // On failure run() is already on its way out. Waiting for it here means that the next Start
    // does not find the thread still running.
    if (result != Global::ErrorSuccess)
        wait();
    return result;
}

// Holds m_mutex until the thread has ended, so a Start that comes meanwhile waits for that. A
// thread that already ended by itself after a failed clone gives ErrNotRunning.
AgentStatus CCloneDiskThread::Stop()
{
    std::lock_guard<std::mutex> serial(m_mutex);
    if (!isRunning())
        return agentStatus(CloneStatus::ErrNotRunning);
    setCancel(true);
    wait();
    return AgentStatus::Success;
}

// The argument is ignored: setCancel(false) cancels as well. Two things are needed, since the flag
// reaches a clone that is copying, while quit() ends the event loop only after the handler that
// runs the clone has returned.
void CCloneDiskThread::setCancel(bool)
{
    m_bCancel = true;
    quit();
}

// Sets result and flag under one lock, so the waiting Start cannot see one without the other. Each
// path through run() must call this once; a path that did not would leave Start waiting forever.
void CCloneDiskThread::publishStart(AgentStatus result)
{
    {
        std::lock_guard<std::mutex> lock(m_startMutex);
        m_startResult = result;
        m_bStartPublished = true;
    }
    m_started.notify_all();
}

void CCloneDiskThread::run()
{
    // Clears the cancel of an earlier run. This has to come before the start result is published,
    // so that a cancel made after Start returned is not wiped out.
    m_bCancel = false;
    const QString host = m_pComputer->listenAddress().toString();
    const quint16 port = m_pComputer->diskClonePort();
    IOService::IORoutingTable routing = IOService::IORoutingTableHelper::GetServerRoutingTable(ZLV_SECURITY_LEVEL_TLS);
    // Must be set before the acceptor is made, as the acceptor takes the routing table in its
    // constructor.
    routing.allowedPeer = m_host.cloneClientAddress();
    if (routing.allowedPeer.isNull()) {
        // A null peer would admit anybody.
        ZLV_LOG(0, kLog, "ERROR : Rmdi Acceptor is not started: no client has logged in");
        publishStart(agentStatus(CloneStatus::ErrListenFailed));
        return;
    }

    Rmdi::Acceptor acceptor(routing, kSenderType, host, port);
    ZLV_LOG(2, kLog, "Rmdi Acceptor created with host IP %s, port %u", qUtf8Printable(host), unsigned(port));
    // Points to a local object, so it is valid only while run() is in this scope. The handlers
    // therefore load it once, test it for null and use the loaded value.
    m_pAcceptor = &acceptor;
    // Lives on this thread, so the acceptor's clients, and their clones, are served here.
    QObject worker;
    using Reader = SmartPtr<Rmdi::Client::DiReader>;
    using Builder = SmartPtr<Rmdi::Client::DiBuilder>;
    // The chain stops at the first connect that fails, and then the acceptor does not listen at
    // all: a client whose signal goes nowhere would wait for a clone that never starts.
    const bool connected =
        connect(&acceptor, qOverload<Reader>(&Rmdi::Acceptor::sClientConnected), &worker,
                [this](Reader client) { OnClientConnected(client); }, Qt::QueuedConnection) &&
        connect(&acceptor, qOverload<Reader>(&Rmdi::Acceptor::sClientDisconnected), &worker,
                [this](Reader client) { OnClientDisconnected(client); }, Qt::QueuedConnection) &&
        connect(&acceptor, qOverload<Builder>(&Rmdi::Acceptor::sClientConnected), &worker,
                [this](Builder client) { OnClientConnected(client); }, Qt::QueuedConnection) &&
        connect(&acceptor, qOverload<Builder>(&Rmdi::Acceptor::sClientDisconnected), &worker,
                [this](Builder client) { OnClientDisconnected(client); }, Qt::QueuedConnection);

    if (connected && acceptor.Listen() == IOService::IOSender::Connected) {
        ZLV_LOG(2, kLog, "Rmdi Acceptor started listening ...");
        // Published before the event loop runs, so Start returns as soon as clients can connect. A
        // builder that connects at once stays in the queue until exec(), by which time m_pTogether
        // is set.
        publishStart(AgentStatus::Success);
        IComputer* api = m_pComputer->getIComputer();
        m_pTogether.reset(new CCopyTogether(api ? m_cloneConfig.CopiedVolumes(*api) : std::vector<IVolume*>()));
        exec();
        m_pTogether.reset();
        ZLV_LOG(2, kLog, "Rmdi Acceptor will stop listening ...");
        acceptor.StopListening();
    } else {
        ZLV_LOG(2, kLog, "ERROR : Rmdi Acceptor failed to start listening");
        publishStart(agentStatus(CloneStatus::ErrListenFailed));
    }
    // Cleared while the acceptor still exists, both after serving and after a failure to listen.
    m_pAcceptor = nullptr;
}

void CCloneDiskThread::OnClientConnected(SmartPtr<Rmdi::Client::DiReader> client)
{
    ZLV_LOG(2, kLog, "WARNING : Rmdi disk image reader client connected, not supported - disconnect.");
    // Readers are admitted as connections and then dropped here; the thread goes on serving
    // builders.
    if (Rmdi::Acceptor* acceptor = m_pAcceptor)
        acceptor->DisconnectClient(client);
}

void CCloneDiskThread::OnClientConnected(SmartPtr<Rmdi::Client::DiBuilder> client)
{
    ZLV_LOG(2, kLog, "Rmdi disk image builder client %s connected, proceed to clone procedure...",
            qUtf8Printable(client->GetClientUuid().toString()));
    // Blocks the event loop until the clone is done. Other builders' signals stay queued
    // meanwhile, which is what makes the clones run one after another.
    CloneProcedure(client);
}

void CCloneDiskThread::OnClientDisconnected(SmartPtr<Rmdi::Client::DiReader>)
{
    ZLV_LOG(3, kLog, "Rmdi disk image reader client disconnected.");
}

// Does not stop a clone: the signal is queued to the same thread, so it is handled only after a
// running clone has returned.
void CCloneDiskThread::OnClientDisconnected(SmartPtr<Rmdi::Client::DiBuilder>)
{
    ZLV_LOG(3, kLog, "Rmdi disk image builder client disconnected.");
}

Zolvane::Kestrune::IAbstractDiskImageBuilder* CCloneDiskThread::CloneTarget::apiBuilder()
{
    // The adapter works on this target's image and leaves the close status in `closed`, so the
    // target must outlive the disk API call. CloneProcedure keeps it on its stack for that time.
    return new DiskImageFile::CAbstractDiskImageBuilder(image, closed);
}

// A failed copy keeps its own status, and the close status replaces it only when the copy itself
// succeeded. If there was nothing to copy, no builder was made, `closed` is still success, and the
// result stays true.
bool CCloneDiskThread::CloneTarget::closedAfter(bool cloned, err_status_t* status) const
{
    if (!cloned || closed == Global::ErrorSuccess)
        return cloned;
    *status = toErrStatus(closed);
    return false;
}

// Carries one builder from lookup to report. Each route returns a bool plus a status, which are
// folded into a single AgentStatus; that result is stored, and then either the success is notified
// or the whole capture is ended.
void CCloneDiskThread::CloneProcedure(const SmartPtr<Rmdi::Client::DiBuilder>& client)
{
    const QUuid uuid = client->GetClientUuid();
    ZLV_LOG(2, kLog, "Start clone procedure for client %s ...", qUtf8Printable(uuid.toString()));
    CloneTarget target(*client);
    AgentStatus result = AgentStatus::Success;
    std::string why;
    // Nothing is copied when a file system would come without what it needs to be mounted.
    IComputer* api = m_pComputer->getIComputer();
    // Without a disk API computer this check is skipped; a route that has something to copy then
    // fails with ErrNoDiskApiComputer.
    if (api)
        why = LeftBehind(*api, m_cloneConfig.CopiedVolumes(*api));
    if (!why.empty()) {
        result = toAgentStatus(KES_E_NOT_FOUND);
    } else if (m_cloneConfig.NeedLvmMixed()) {
        unsigned int id = 0;
        if (!m_cloneConfig.GetDiskIdByUuid(uuid, id)) {
            ZLV_LOG(0, kLog, "ERROR : Failed to find corresponding disk for clone!");
            why = "no disk of the capture is named by the image " + uuid.toString().toStdString();
            result = agentStatus(CloneStatus::ErrNoDisk);
        } else {
            DestDiskParameters destination;
            m_cloneConfig.GetCloneParameters(id, destination);
            err_status_t status = Global::ErrorSuccess;
            // The copy runs while the argument is evaluated, so the image's close status is
            // already known when closedAfter looks at it.
            const bool cloned = target.closedAfter(CloneLvmMixed(target, destination, &status, why), &status);
            // A false result never passes for a copy, whatever the status says.
            result = status != Global::ErrorSuccess ? toAgentStatus(status)
                     : cloned                       ? AgentStatus::Success
                                                    : agentStatus(Global::ErrorFailed);
        }
    } else {
        const CDisk* disk = m_cloneConfig.GetDiskByUuid(uuid);
        if (!disk) {
            ZLV_LOG(0, kLog, "ERROR : Failed to find corresponding disk for clone!");
            why = "no disk of the capture is named by the image " + uuid.toString().toStdString();
            result = agentStatus(CloneStatus::ErrNoDisk);
        } else if (disk->getType() != CDisk::TypeGpt && disk->getType() != CDisk::TypeBasic) {
            ZLV_LOG(0, kLog, "ERROR : Not supported disk type 0x%X for clone!", disk->getType());
            why = NotOfKind(disk);
            result = agentStatus(CloneStatus::ErrDiskKind);
        } else {
            err_status_t status = Global::ErrorSuccess;
            // The kind was checked above, so whatever is not GPT here is a basic disk.
            const bool copied = disk->getType() == CDisk::TypeGpt ? CloneGptDisk(target, disk, &status, why)
                                                                  : CloneBasicDisk(target, disk, &status, why);
            const bool cloned = target.closedAfter(copied, &status);
            if (!cloned) {
                // The brackets hold bits 6 to 11 and bits 0 to 5 of the status: ErrNoDisk,
                // 0x8B17022, is logged as 145846306(0.34).
                ZLV_LOG(0, kLog, "Process disk clone failed with error %u(%u.%u)", status, (status >> 6) & 0x3F,
                        status & 0x3F);
                // A false return with an untouched status becomes a general failure; passing the
                // status on would report success.
                result = status == Global::ErrorSuccess ? agentStatus(Global::ErrorFailed) : toAgentStatus(status);
            }
        }
    }

    // Stored before the host is notified, so cloneResult() already gives this outcome when the
    // host is called.
    m_cloneResult.store(result);
    if (result == Global::ErrorSuccess) {
        ZLV_LOG(2, kLog, "Disk clone procedure SUCCEEDED.");
        ZLV_LOG(2, kLog, "AG00002.13:");
        // The client stays connected and the loop goes on to the next builder.
        m_host.notifyDiskCloned(uuid);
        return;
    }
    // Nothing stays frozen for a disk still to come: the capture ends.
    if (m_pTogether)
        m_pTogether->Stop();
    ZLV_LOG(0, kLog, "ERROR : Disk clone procedure failed with error 0x%X!", toErrStatus(result));
    if (!why.empty())
        ZLV_LOG(0, kLog, "ERROR : %s", why.c_str());
    if (Rmdi::Acceptor* acceptor = m_pAcceptor)
        acceptor->DisconnectClient(client);
    // Comes before the notification, so isServing() is already false when the host hears of the
    // failure. The loop itself ends once this handler returns.
    setCancel(true);
    m_host.notifyCloneFailed(result, QString::fromStdString(why));
}

std::string CCloneDiskThread::NotOfKind(const CDisk* disk) const
{
    const std::string number = "disk " + std::to_string(disk->getNumber());
    IComputer* api = m_pComputer->getIComputer();
    const IDisk* source = api ? api->GetDiskByNumber(disk->getNumber()) : nullptr;
    // Tests the first character, so an empty text counts as no error. The text itself must not be
    // null. With one, the words read like "disk 2 (name) text"; without, they give the type
    // number.
    if (source && *source->GetErrorText())
        return number + " (" + source->GetDeviceName() + ") " + source->GetErrorText();
    return number + " is of a kind that is not copied (" + std::to_string(disk->getType()) + ")";
}

bool CCloneDiskThread::CloneLvmMixed(CloneTarget& target, DestDiskParameters& destination, err_status_t* status,
                                     std::string& why)
{
    IComputer* api = m_pComputer->getIComputer();
    if (!api) {
        ZLV_LOG(0, kLog, "AG00002.28:");
        *status = Global::ErrNoDiskApiComputer;
        return false;
    }
    // Nothing to copy counts as success, and the client's image is not touched.
    if (destination.parameters.isEmpty())
        return true;
    Clone2BasicConfig config;
    // The status is not set here, so CloneProcedure reports the general failure unless
    // ParamsToKestrune gave a reason of its own by other means.
    if (!ParamsToKestrune(m_pComputer, api, destination, config))
        return false;
    RunningClone task(m_pComputer);
    // The disk API owns the adapter from the call on.
    return api->CloneToBasic(target.apiBuilder(), config.diskSignature,
                             config.entries.data(), uint32_t(config.entries.size()), &m_bCancel, status,
                             newCloneProgressOpCallback, newCloneProgressCallback, &why);
}

// Looks the disk up by number and appends its partitions in the order of `indices`. On failure
// `partitions` may hold those found so far, so callers must drop it when null comes back.
IDisk* CCloneDiskThread::ApiPartitions(const CDisk* disk, const std::vector<int>& indices,
                                       std::vector<IPartition*>& partitions, err_status_t* status) const
{
    IComputer* api = m_pComputer->getIComputer();
    if (!api) {
        ZLV_LOG(0, kLog, "ERROR : No disk API computer for the clone");
        *status = Global::ErrNoDiskApiComputer;
        return nullptr;
    }
    IDisk* source = api->GetDiskByNumber(disk->getNumber());
    if (!source) {
        ZLV_LOG(0, kLog, "ERROR : The disk API has no disk %u for the clone", disk->getNumber());
        *status = CloneStatus::ErrNoDisk;
        return nullptr;
    }
    for (int index : indices) {
        IPartition* partition = source->GetPartition(uint32_t(index));
        if (!partition) {
            ZLV_LOG(0, kLog, "ERROR : The disk API has no partition %d on disk %u", index, disk->getNumber());
            *status = CloneStatus::ErrNoDisk;
            return nullptr;
        }
        partitions.push_back(partition);
    }
    return source;
}

bool CCloneDiskThread::CloneGptDisk(CloneTarget& target, const CDisk* disk, err_status_t* status, std::string& why)
{
    // The marks are those of the request's disk, while the objects to copy come from the disk API.
    // No marks means success without a copy.
    const std::vector<int> marked = CloneEntries::MarkedIndices(disk->GetPartitions());
    if (marked.empty()) {
        ZLV_LOG(0, kLog, "AG00002.22:");
        return true;
    }
    std::vector<IPartition*> partitions;
    IDisk* source = ApiPartitions(disk, marked, partitions, status);
    if (!source)
        return false;
    std::vector<CloneGptPartitionParameters> entries;
    // Every entry starts with number 0. For five partitions NumberGpt then makes the first three
    // {0, 1, 1, 0} with numbers 1 to 3 and leaves the last two as they are here.
    for (IPartition* partition : partitions)
        entries.push_back({partition, {0, 1, 0, 0}, 0});
    CloneEntries::NumberGpt(entries);
    // Taken only after the lookups, so a clone that fails before copying never shows as a running
    // task.
    RunningClone task(m_pComputer);
    ZLV_LOG(0, kLog, "AG00002.21:");
    return source->CloneGpt(target.apiBuilder(), entries.data(),
                            uint32_t(entries.size()), &m_bCancel, status, newCloneProgressOpCallback,
                            newCloneProgressCallback, &why);
}

// Goes the same way as CloneGptDisk, except that its entries carry two flags and no number, so
// there is no numbering step.
bool CCloneDiskThread::CloneBasicDisk(CloneTarget& target, const CDisk* disk, err_status_t* status, std::string& why)
{
    const std::vector<int> marked = CloneEntries::MarkedIndices(disk->GetPartitions());
    if (marked.empty()) {
        ZLV_LOG(0, kLog, "AG00002.20:");
        return true;
    }
    std::vector<IPartition*> partitions;
    IDisk* source = ApiPartitions(disk, marked, partitions, status);
    if (!source)
        return false;
    std::vector<CloneBasicPartitionParameters> entries;
    for (IPartition* partition : partitions)
        entries.push_back({partition, {0, 1}});
    RunningClone task(m_pComputer);
    ZLV_LOG(0, kLog, "AG00002.11:");
    return source->CloneBasic(target.apiBuilder(), entries.data(),
                              uint32_t(entries.size()), &m_bCancel, status, newCloneProgressOpCallback,
                              newCloneProgressCallback, &why);
}
