#pragma once
// The computer this agent runs on, as the disk API sees it: the disk API session of the process
// and the disk API's computer of this host.
//
// Threads: a description (describeSystem) reads the disks on a thread of its own, which holds the
// disk API's computer, the read gate and the description's own state through shared pointers and
// nothing else of this object: stopped (stopCollecting), it is let go and ends with the read it had
// begun. Locks: a collection's own mutex before m_computerMutex (a leaf); m_collectMutex and the read
// gate's are leaves; one description reads at a time (m_describing, held by the reading thread only,
// never with another of these).

#include "platform/agentmodel/CBaseComputer.h"

#include <QStringList>

#include <functional>
#include <list>
#include <memory>
#include <mutex>

class CSystem;

namespace P2V {
struct Reply;
}

namespace Zolvane {
namespace Kestrune {
class IComputer;
class ReadGate;
}
}


class CLocalComputer : public CBaseComputer {
    Q_OBJECT
public:
    explicit CLocalComputer(QObject* parent = nullptr);
    // Releases the disk API's computer that it holds.
    ~CLocalComputer() override;

    // The disk API session: counted, so that every computer of the process may start and stop it.
    static void StartDaApi();
    static bool IsDaApiStarted();
    static void StopDaApi();

    // Makes the disk API's computer of this host when none is held and the session runs; the
    // computer stays null when the disk API cannot open the host's disks.
    void createIComputer();
    Zolvane::Kestrune::IComputer* getIComputer() const;
    // Takes over `computer` (a virtual machine's, say), releasing the one held.
    void setIComputer(Zolvane::Kestrune::IComputer* computer);
    // Releases the computer held.
    void releaseIComputer();

    // The description of the disk-API computer held: its disks are counted and logged; false
    // without a computer.
    bool initDiskList();
    // True when every disk of the computer held opened without an error.
    bool checkIntegrity() const;
    // Each system of the system list is read, corrected by `correct` and written back. Returns
    // how many systems it holds.
    int initSystemList(const std::function<void(CSystem&)>& correct);

    // The answer to a system configuration request: the disk-API computer held (made first when
    // there is none) described in its body. The disks are read on a thread of the collection's
    // own, which holds nothing of this computer but what it reads through, while the caller waits
    // for it or for stopCollecting, whichever comes first: a slow or failing disk keeps no one
    // waiting who stops it.
    P2V::Reply describeSystem();

    // Stops, for good, every read of the disk-API computers this computer made or holds (the
    // computer is ending): a description under way is answered at once as cancelled
    // (0x8B17026). Reads already under way cannot be taken back; the devices they read are
    // logged as left running, and returned the first time. Any thread.
    QStringList stopCollecting();

private:
    struct Collection;

    // Held only while the disk API's computer is taken or changed, never while disks are read.
    mutable std::mutex m_computerMutex;
    std::shared_ptr<Zolvane::Kestrune::IComputer> m_pIComputer;
    // Every read of the computers made here passes it.
    const std::shared_ptr<Zolvane::Kestrune::ReadGate> m_readGate;
    // Held by the thread that reads the disks for a description, which may outlive this computer.
    const std::shared_ptr<std::mutex> m_describing;
    // The descriptions under way, and whether reads were stopped; a leaf lock.
    std::mutex m_collectMutex;
    std::list<std::weak_ptr<Collection>> m_collections;
    bool m_bCollectStopped = false;
};
