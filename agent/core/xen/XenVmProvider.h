#pragma once
// A stopped Xen virtual machine of this host as the migration source, found through libvirt (Xen
// on SLES hosts) or the XenServer management API: its configuration document and the disk API's
// computer on its disks.

#include <QString>
#include <QStringList>

#include <memory>

#include "agent/core/xen/BlockDeviceProvider.h"
#include "agent/migration/IXenVmProvider.h"

class CVmConfiguration;
class CVmHardware;

class CXenVmProvider : public CBlockDeviceProvider, public IXenVmProvider {
public:
    ~CXenVmProvider() override;

    // Set when the VM was found, stopped, its disks readable and the computer built.
    bool isReady() const { return m_bReady; }
    QString getVmConfiguration() override;
    Zolvane::Kestrune::IVirtualComputer* GetVirtualComputer() override
    {
        return CBlockDeviceProvider::GetVirtualComputer();
    }
    const CVmConfiguration* configuration() const { return m_pConfiguration.get(); }

protected:
    explicit CXenVmProvider(const QString& name);
    // The name as a line shows it (log or console): the client's text, never a line of its own.
    QByteArray shownName() const;

    bool m_bReady = false;
    QString m_qsName;                  // as the caller gave it: a name or a UUID
    QString m_qsUri;                   // the hypervisor connection (libvirt only)
    std::unique_ptr<CVmConfiguration> m_pConfiguration;
};

// The SLES source first, then the XenServer source; null (after a message on standard output)
// when neither finds a stopped VM of that name or UUID. The loaders' throws (int) and the disk
// API's (err_status_t) pass to the caller.
CXenVmProvider* createXenVmProvider(const QString& name);

// Runs a program with separate arguments (no shell) and LANG=en_US.utf8; its standard output up
// to the first zero byte goes to output. The exit code, or -1 when it does not start or end within
// 30 s. With secretOutput the output is never logged.
int RunCommand(const QString& program, const QStringList& arguments, QByteArray& output, bool secretOutput = false);

// The configuration's hardware list, made on first use, and its processor and memory records.
CVmHardware& vmHardware(CVmConfiguration& configuration);
void setVmCpuCount(CVmConfiguration& configuration, quint32 count);
void setVmMemoryMb(CVmConfiguration& configuration, quint32 megabytes);
void setVmHvm(CVmConfiguration& configuration);
