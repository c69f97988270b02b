#pragma once
// The disk API's virtual computer over a list of disk readers, one per disk of a virtual machine.

#include <QObject>

#include <memory>
#include <vector>

#include "agent/migration/IDiskImageReader.h"
#include "platform/kestrune/Computer.h"

class CBlockDeviceProvider : public QObject {
public:
    typedef std::vector<std::unique_ptr<DiskImageFile::IDiskImageReader>> ReaderList;

    CBlockDeviceProvider();
    // Forgets the computer without releasing it: whoever took it releases it, and must do so
    // before the provider goes, for the provider deletes the readers under it.
    ~CBlockDeviceProvider() override;

    // Builds the disk records from the readers (the provider keeps them) and obtains the virtual
    // computer. Throws the unsigned status ErrNoXenVirtualComputer when the disk API gives none.
    void createIComputer(ReaderList readers);
    Zolvane::Kestrune::IVirtualComputer* GetVirtualComputer() const { return m_pComputer; }

    const std::vector<Zolvane::Kestrune::VirtualDiskParameters>& diskParameters() const { return m_disks; }

private:
    void readParameters(const ReaderList& readers);

    std::vector<Zolvane::Kestrune::VirtualDiskParameters> m_disks;
    qint16 m_nDiskCount = 0;
    ReaderList m_readers;
    Zolvane::Kestrune::IVirtualComputer* m_pComputer = nullptr;
};
