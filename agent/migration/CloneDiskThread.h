#pragma once
// The disk clone thread of a disk capture: a remote-disk-image acceptor on the computer's listen
// address and disk-clone port, in an event loop of its own, that admits only the client whose
// login the computer accepted. Each builder client names a disk by its UUID; the disk is cloned
// into the builder's image, on this thread, and the computer reports the result to the client.
// Reader clients are dropped. A failed clone ends the thread.
//
// The object belongs to the thread that made it (the computer's): Start and Stop are called
// there. The clone runs on the clone thread, so setCancel (a direct call from any thread) reaches
// a running clone, which stops within one chunk.

#include "agent/migration/RmdiAcceptor.h"
#include "common/AgentStatus.h"
#include "platform/agentmodel/CCloneConfig.h"
#include "platform/agentmodel/CVolumeList.h"
#include "platform/kestrune/Clone.h"

#include <QHostAddress>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CDisk;
class CLocalComputer;
class CPartitionList;

namespace DiskImageFile {
class IDiskImageBuilder;
}
namespace Zolvane {
namespace Kestrune {
class CCopyTogether;
class IAbstractDiskImageBuilder;
class IDisk;
}
}

namespace CloneStatus {
enum : err_status_t {
    ErrNoDisk = 0x8B17022,           // no disk has the builder's UUID
    ErrDiskKind = Global::ErrInvalidDiskType, // the disk's kind cannot be cloned
    ErrNotRunning = 0x8B17044,       // Stop: the thread does not run
    ErrAlreadyRunning = 0x8B17045,   // Start: the thread runs already
    ErrListenFailed = 0x8B17046,     // the acceptor could not listen
};
} // namespace CloneStatus

namespace CloneEntries {
// Indices, over the whole list, of the marked partitions.
std::vector<int> MarkedIndices(const CPartitionList& partitions);
// More than four entries: the first three are numbered 1 to 3 (N 1), the rest keep 0; one to four
// entries are numbered 1 to the count.
void NumberGpt(std::vector<Zolvane::Kestrune::CloneGptPartitionParameters>& entries);
} // namespace CloneEntries

// What the clone thread needs of whoever serves the capture: the one peer it admits (the client
// whose login was accepted; null admits nobody, and the thread does not listen), and where its
// results go. Called on the clone thread.
class ICloneHost {
public:
    virtual QHostAddress cloneClientAddress() const = 0;
    virtual void notifyDiskCloned(const QUuid& disk) = 0;
    // `reason` says why in words, when the failure has words of its own; else it is empty.
    virtual void notifyCloneFailed(AgentStatus status, const QString& reason) = 0;

protected:
    ~ICloneHost() = default;
};

// The disks (with their marked partitions) and volumes a capture clones, as its request named them.
struct CloneSelection {
    CDiskList disks;
    CVolumeList volumes;
};

class CCloneDiskThread : public QThread {
    Q_OBJECT
public:
    // Clones the selection's disks of `computer` (its disk-API computer, listen address and
    // disk-clone port) and reports to `host`; both outlive the thread.
    CCloneDiskThread(CLocalComputer* computer, ICloneHost& host, CloneSelection selection);
    // The owner calls Stop first.
    ~CCloneDiskThread() override;

    // Starts the thread and returns once its acceptor listens (0x8000000), or once it failed to
    // listen and the thread has ended.
    AgentStatus Start();
    // Ends the event loop (and a running clone) and waits for the thread.
    AgentStatus Stop();

    // The acceptor listens and no cancel has ended it: a failed clone or setCancel ends the thread.
    bool isServing() const { return isRunning() && !m_bCancel; }

    // The outcome of the last clone procedure.
    AgentStatus cloneResult() const { return m_cloneResult; }

public slots:
    // Any call ends the event loop and raises the flag that stops a running clone.
    void setCancel(bool state);
    void OnClientConnected(SmartPtr<Rmdi::Client::DiReader> client);
    void OnClientConnected(SmartPtr<Rmdi::Client::DiBuilder> client);
    void OnClientDisconnected(SmartPtr<Rmdi::Client::DiReader> client);
    void OnClientDisconnected(SmartPtr<Rmdi::Client::DiBuilder> client);

protected:
    void run() override;

private:
    // The client's image for one clone. The disk API closes it after the copy and cannot hear of
    // a failed close, which may mean that the image lost what was written: it is kept here.
    struct CloneTarget {
        explicit CloneTarget(DiskImageFile::IDiskImageBuilder& image) : image(image) {}
        // A builder over the image, which the disk API owns from the call it is passed to.
        Zolvane::Kestrune::IAbstractDiskImageBuilder* apiBuilder();
        // A copy is done once its image closed; else false, with the close's status.
        bool closedAfter(bool cloned, err_status_t* status) const;

        DiskImageFile::IDiskImageBuilder& image;
        AgentStatus closed = AgentStatus::Success;
    };

    void publishStart(AgentStatus result);
    void CloneProcedure(const SmartPtr<Rmdi::Client::DiBuilder>& client);
    // Each sets `why` to the failure in words when it has words of its own.
    bool CloneLvmMixed(CloneTarget& target, DestDiskParameters& destination, err_status_t* status, std::string& why);
    bool CloneGptDisk(CloneTarget& target, const CDisk* disk, err_status_t* status, std::string& why);
    bool CloneBasicDisk(CloneTarget& target, const CDisk* disk, err_status_t* status, std::string& why);
    // Why the disk of `disk` is not cloned as the type the request named, in words.
    std::string NotOfKind(const CDisk* disk) const;
    // The disk API's disk of `disk` and its partitions at `indices`; null, with a line and a
    // status, when one is missing.
    Zolvane::Kestrune::IDisk* ApiPartitions(const CDisk* disk, const std::vector<int>& indices,
                                            std::vector<Zolvane::Kestrune::IPartition*>& partitions,
                                            err_status_t* status) const;

    CLocalComputer* const m_pComputer;
    ICloneHost& m_host;
    // Used on the clone thread; atomic as runs of the thread follow one another.
    std::atomic<Rmdi::Acceptor*> m_pAcceptor{nullptr};
    std::mutex m_mutex;                      // serialises Start and Stop
    std::mutex m_startMutex;
    std::condition_variable m_started;
    bool m_bStartPublished = false;
    AgentStatus m_startResult = AgentStatus::Success;
    Zolvane::Kestrune::CloneCancelFlag m_bCancel{false};
    std::atomic<AgentStatus> m_cloneResult{AgentStatus::Success};
    const CCloneConfig m_cloneConfig;
    // While the acceptor listens, on the clone thread: the disks come one builder at a time, and a
    // file system that writes to two of them (its journal or log on another disk) stays frozen from
    // its first snapshot to its last, or until a clone fails.
    std::unique_ptr<Zolvane::Kestrune::CCopyTogether> m_pTogether;
};
