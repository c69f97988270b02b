/*
 * Finds a shut-off libvirt domain and builds the migration source from it, all inside the
 * constructor. libvirtDescription() loads the library, connects, lets findDefinedDomain() pick the
 * domain's XML and closes the connection; if that yields nothing, virshDescription() asks the
 * command-line tool. The XML then fills the configuration, its hard disks become readers and the
 * readers become the computer. m_bReady is set as the last step, so an early return leaves a
 * provider that reports itself not ready.
 */
#include "agent/core/xen/XenSlesVmProvider.h"

#include <stdlib.h>

#include "agent/core/xen/DiskImageReader.h"
#include "agent/core/xen/XenDomainDescription.h"
#include "common/Logger.h"
#include "platform/agentmodel/CVmConfiguration.h"

namespace {

const char kLog[] = "AgentCore";
const char kLibvirt[] = "libvirt.so.0";
const char kVirsh[] = "virsh";

}   // namespace

CXenSlesVmProvider::CXenSlesVmProvider(const QString& name) : CXenVmProvider(name)
{
    QString description = libvirtDescription();
    // An empty string is the failure sign of both ways. Here it can mean no library, no
    // connection, a failed listing or simply that no inactive domain matched, and virsh gets its
    // turn in each of these cases.
    if (description.isEmpty())
        description = virshDescription();
    if (description.isEmpty())
        return;

    m_pConfiguration = std::make_unique<CVmConfiguration>();
    vmHardware(*m_pConfiguration).clearOpticalDisks();
    if (!readDomainDescription(description, *m_pConfiguration)) {
        ZLV_LOG(0, kLog, "Failed to parse vm configuration for '%s'", shownName().constData());
        return;
    }
    const QList<CVmHardDisk*>& disks = vmHardware(*m_pConfiguration).m_lstHdd;
    if (disks.isEmpty()) {
        ZLV_LOG(0, kLog, "Disks not found for '%s'", shownName().constData());
        return;
    }
    // The readers are handed over in the order of the hardware list, so a disk keeps its position
    // from the configuration.
    ReaderList readers;
    for (const CVmHardDisk* disk : disks) {
        const QByteArray path = disk->getSystemName().toUtf8();
        ZLV_LOG(0, kLog, "disk '%s'", path.constData());
        readers.push_back(DiskImageFile::makeSourceDiskReader(path));
    }
    createIComputer(std::move(readers));
    m_bReady = true;
}

CXenSlesVmProvider::~CXenSlesVmProvider()
{
    m_bReady = false;
}

QString CXenSlesVmProvider::libvirtDescription()
{
    m_pLibrary = std::make_unique<CXenSlesLibWrapper>();
    if (!m_pLibrary->Load(kLibvirt)) {
        ZLV_LOG(0, kLog, "Failed to load %s", kLibvirt);
        return QString();
    }
    m_pConnection = m_pLibrary->virConnectOpenAuth(nullptr, m_pLibrary->authDefault(), 0u);
    if (!m_pConnection) {
        ZLV_LOG(0, kLog, "No connection to hypervisor");
        reportLastError();
        ZLV_LOG(0, kLog, "Failed to connect to xen sles");
        return QString();
    }
    // libvirt gives the string to the caller, hence the free() below once m_qsUri holds its own
    // copy.
    char* uri = m_pLibrary->virConnectGetURI(m_pConnection);
    if (!uri) {
        ZLV_LOG(0, kLog, "Failed to get URI for hypervisor connection");
        reportLastError();
        ZLV_LOG(0, kLog, "Failed to connect to xen sles");
        closeConnection();
        return QString();
    }
    ZLV_LOG(0, kLog, "uri: %s", uri);
    m_qsUri = QString::fromUtf8(uri);
    free(uri);

    const QString description = findDefinedDomain();
    // Closed on every path: nothing is asked of the hypervisor afterwards.
    closeConnection();
    if (description.isEmpty())
        ZLV_LOG(0, kLog, "Failed to get vm configuration for '%s'", shownName().constData());
    return description;
}

QString CXenSlesVmProvider::findDefinedDomain()
{
    const int active = m_pLibrary->virConnectNumOfDomains(m_pConnection);
    if (active == -1) {
        ZLV_LOG(0, kLog, "Failed to get number of active domains\n");
        reportLastError();
        return QString();
    }
    // "Defined" domains are the inactive ones in libvirt's terms. A running domain is therefore
    // not in the list read below, and asking for it ends with an empty description.
    const int inactive = m_pLibrary->virConnectNumOfDefinedDomains(m_pConnection);
    if (inactive == -1) {
        ZLV_LOG(0, kLog, "Failed to get number of inactive domains\n");
        reportLastError();
        return QString();
    }
    ZLV_LOG(0, kLog, "There are %d active and %d inactive domains\n", active, inactive);
    // The array is sized by the count just read and its size is passed as the limit, so a domain
    // defined between the two calls cannot overrun it. With no inactive domains it is empty.
    std::vector<char*> names;
    try {
        names.assign(size_t(qMax(inactive, 0)), nullptr);
    } catch (const std::bad_alloc&) {
        ZLV_LOG(0, kLog, "Could not allocate memory for list of inactive domains\n");
        return QString();
    }
    const int listed = m_pLibrary->virConnectListDefinedDomains(m_pConnection, names.data(), int(names.size()));
    if (listed == -1) {
        ZLV_LOG(0, kLog, "Could not get list of defined domains from hypervisor\n");
        reportLastError();
        return QString();
    }
    // Every name is freed, also when a later call throws.
    std::vector<std::unique_ptr<char, decltype(&free)>> heldNames;
    for (int i = 0; i < qMin(listed, int(names.size())); ++i)
        heldNames.emplace_back(names[size_t(i)], &free);
    const QByteArray wanted = m_qsName.toUtf8();
    QString description;
    if (listed > 0)
        ZLV_LOG(0, kLog, "Inactive domains:\n");
    // The loop goes on after a match. Should one domain match by name and another by UUID, the
    // last one whose XML could be read wins.
    for (const auto& heldName : heldNames) {
        const char* name = heldName.get();
        ZLV_LOG(0, kLog, "name  %s\n", name);
        // The domain may have gone since it was listed; the lookup then gives null and the name is
        // passed over.
        const CXenHeld<_virDomain> domain(m_pLibrary->virDomainLookupByName(m_pConnection, name),
                                          [this](virDomainPtr d) { m_pLibrary->virDomainFree(d); });
        if (domain) {
            virDomainInfo info{};
            char uuid[VIR_UUID_STRING_BUFLEN] = {};
            // State and UUID are fetched before the comparison, so a domain for which either call
            // fails is skipped even if its name is the wanted one.
            if (m_pLibrary->virDomainGetInfo(domain.get(), &info) < 0) {
                ZLV_LOG(0, kLog, "failed to get info");
            } else if (m_pLibrary->virDomainGetUUIDString(domain.get(), uuid) < 0) {
                ZLV_LOG(0, kLog, "failed to get uuid");
            } else if (wanted != uuid && wanted != name) {
                ZLV_LOG(3, kLog, "skip name=%s (uuid=%s)", name, uuid);
            } else {
                ZLV_LOG(0, kLog, "domain state %d", int(info.state));
                if (char* xml = m_pLibrary->virDomainGetXMLDesc(domain.get(), 0u)) {
                    ZLV_LOG(0, kLog, "xml %s", xml);
                    description = QString::fromUtf8(xml);
                    free(xml);
                }
            }
        }
    }
    return description;
}

void CXenSlesVmProvider::reportLastError()
{
    // 0 means that no error is recorded and -1 that none could be copied, so neither is logged.
    // The copied error owns its strings, which virResetError() frees.
    virError error{};
    const int code = m_pLibrary->virConnCopyLastError(m_pConnection, &error);
    if (code != -1 && code != 0)
        ZLV_LOG(0, kLog, "libvirt reported: \"%s\"", error.message ? error.message : "");
    m_pLibrary->virResetError(&error);
}

void CXenSlesVmProvider::closeConnection()
{
    // The member is cleared as the handle is passed on, so nothing can use the closed connection
    // later. A positive result, which means references are left, is logged as a failure like -1.
    if (m_pLibrary->virConnectClose(std::exchange(m_pConnection, nullptr)) != 0) {
        ZLV_LOG(0, kLog, "Failed to disconnect from hypervisor");
        reportLastError();
    } else {
        ZLV_LOG(0, kLog, "Disconnected from hypervisor");
    }
}

QString CXenSlesVmProvider::virshDescription()
{
    // "--domain": a name that starts with "-" stays a name.
    QByteArray xml;
    // dumpxml describes running domains too, so its success does not show that the domain is
    // stopped; dominfo below decides that.
    if (RunCommand(QString::fromLatin1(kVirsh), {QStringLiteral("dumpxml"), QStringLiteral("--domain"), m_qsName}, xml) != 0
        || xml.isEmpty()) {
        ZLV_LOG(0, kLog, "Failed to get vm configuration for '%s'", shownName().constData());
        return QString();
    }
    // The exit code is not looked at: if dominfo fails, no line holds both words and the domain
    // counts as not stopped. The match needs virsh's English text, which the LANG set in
    // RunCommand() asks for.
    QByteArray info;
    RunCommand(QString::fromLatin1(kVirsh), {QStringLiteral("dominfo"), QStringLiteral("--domain"), m_qsName}, info);
    for (const QByteArray& line : info.split('\n')) {
        if (line.contains("State") && line.contains("shut off"))
            return QString::fromUtf8(xml);
    }
    ZLV_LOG(0, kLog, "VM '%s' is not stopped ", shownName().constData());
    return QString();
}
