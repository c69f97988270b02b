#pragma once
// The computer this agent runs on, as the disk API sees it: the disk API session of the process
// and the disk API's computer of this host.

#include "platform/agentmodel/CBaseComputer.h"

#include <functional>

class CSystem;

namespace P2V {
struct Reply;
}

namespace Zolvane {
namespace Kestrune {
class IComputer;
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
    // there is none) described in its body.
    P2V::Reply describeSystem();

private:
    // Held while the disk API opens and reads disks, which may take long: never the base's lock,
    // which discovery and every reply need.
    mutable std::mutex m_computerMutex;
    Zolvane::Kestrune::IComputer* m_pIComputer = nullptr;
};
