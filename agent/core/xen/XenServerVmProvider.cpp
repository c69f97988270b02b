/*
 * Makes the disks of a halted XenServer virtual machine readable by plugging them read-only into
 * the control domain and building a computer from readers on the resulting /dev paths. The
 * constructor does the whole job in one session: log in, find the machine, copy its hardware
 * settings, attach its disks and log out. Detaching happens later in a session of its own, guided
 * by the device names kept in m_pConfiguration. The calls share m_pSession, whose error state must
 * be cleared after a failed call before another can succeed.
 */
#include "agent/core/xen/XenServerVmProvider.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agent/core/xen/DiskImageReader.h"
#include "common/Logger.h"
#include "platform/agentmodel/CVmConfiguration.h"

namespace {

const char kLog[] = "AgentCore";
const char kLibXenServer[] = "libxenserver.so.1";
const char kLoginHelper[] = "xenapi_login";
constexpr int kXenApiVersion = 7;
constexpr int64_t kBytesPerMb = 1048576;
constexpr auto kBridgeAdapter = ZNA_BRIDGED;
constexpr auto kPoolNetworkAdapter = ZNA_HOST_ONLY;

// Frees what the library hands out as a malloc'd text or reference.
struct FreeText {
    void operator()(char* text) const { free(text); }
};
// References such as xen_vm, xen_vdi and xen_vbd are plain char pointers too, so this owner also
// serves for them.
typedef std::unique_ptr<char, FreeText> XenText;

// Takes over the text and copies it before it is freed. Null gives an empty array, so callers
// cannot tell a missing text from an empty one.
QByteArray takeText(char* text)
{
    XenText owned(text);
    return QByteArray(owned ? owned.get() : "");
}

}   // namespace

// connectAndFill leaves the session open on success, so each later way out of this constructor has
// to close it. m_bReady is set as the very last step, because it is what tells the destructor that
// disks are attached.
CXenServerVmProvider::CXenServerVmProvider(const QString& name) : CXenVmProvider(name)
{
    CVmConfiguration local;
    vmHardware(local).clearOpticalDisks();
    if (!connectAndFill(local))
        return;
    QList<CVmHardDisk*>& disks = vmHardware(local).m_lstHdd;
    if (disks.isEmpty()) {
        ZLV_LOG(0, kLog, "Disks not found for '%s'", shownName().constData());
        disconnect();
        return;
    }
    ReaderList readers;
    QList<QByteArray> attached;
    for (CVmHardDisk* disk : disks) {
        // Two name fields of the disk carry the state: fillDisks put the VDI uuid into the system
        // name, and the friendly name receives the device name below. A disk attached as "xvdd" is
        // then read through "/dev/xvdd".
        const QByteArray vdiUuid = disk->getSystemName().toUtf8();
        const QByteArray device = attach(vdiUuid);
        if (device.isEmpty()) {
            ZLV_LOG(0, kLog, "Can't attach hdd '%s' to dom0", vdiUuid.constData());
            printf("Failed to attach the hard drive of the virtual machine '%s' to the server.\n",
                   shownName().constData());
            // When stdout is a pipe or a file the text would otherwise sit in its buffer for a
            // while.
            fflush(stdout);
            // A VM that cannot be read whole leaves nothing attached to the control domain.
            detachAttached(attached);
            disconnect();
            return;
        }
        // Only devices that were really plugged enter this list, which serves the rollback when a
        // later disk fails.
        attached.append(device);
        disk->setUserFriendlyName(QString::fromUtf8(device));
        const QByteArray path = "/dev/" + device;
        ZLV_LOG(0, kLog, "disk '%s'", path.constData());
        readers.push_back(DiskImageFile::makeSourceDiskReader(path));
    }
    // The plugged devices outlive the session, so nothing has to stay logged in while the disks
    // are read; detachDisks logs in anew.
    disconnect();

    // The configuration names the attached devices, so that they can be detached should the
    // computer not be built.
    m_pConfiguration = std::make_unique<CVmConfiguration>();
    // The copy passes through the text form, so the friendly names must survive toString and
    // fromString for detachDisks to find the devices.
    m_pConfiguration->fromString(local.toString(false, false));
    try {
        createIComputer(std::move(readers));
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the disks have to
        // be detached here before the exception goes on.
        detachDisks();
        throw;
    }
    m_bReady = true;
}

CXenServerVmProvider::~CXenServerVmProvider()
{
    if (m_bReady) {
        detachDisks();
        m_bReady = false;
    }
}

// On success the session stays open, because the caller attaches the disks with it. After a failed
// login or search it is closed here, and the caller can simply return.
bool CXenServerVmProvider::connectAndFill(CVmConfiguration& configuration)
{
    m_pLibrary = std::make_unique<CXenServerLibWrapper>();
    if (!m_pLibrary->Load(kLibXenServer)) {
        ZLV_LOG(0, kLog, "Failed to load %s", kLibXenServer);
        return false;
    }
    if (!connect()) {
        ZLV_LOG(0, kLog, "Failed to connect to xen server");
        disconnect();
        return false;
    }
    ZLV_LOG(0, kLog, "Successfully connected to xen server");
    if (!findAndFill(configuration)) {
        ZLV_LOG(0, kLog, "Failed to get vm configuration for '%s'", shownName().constData());
        disconnect();
        return false;
    }
    return true;
}

// Runs once for attaching and again for detaching. login() also returns true when the session id
// could not be copied, with ok left false, which is why ok is tested as well.
bool CXenServerVmProvider::connect()
{
    m_pLibrary->xen_init();
    curl_global_init(CURL_GLOBAL_ALL);
    return login() && m_pSession->ok;
}

bool CXenServerVmProvider::login()
{
    const QString helper = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kLoginHelper);
    QByteArray output;
    // The helper prints a session reference: a credential, kept out of the log.
    if (RunCommand(QStringLiteral("python"), {helper}, output, true) != 0 || output.isEmpty()) {
        ZLV_LOG(0, kLog, "xenapi_login return empty session");
        return false;
    }
    // Strips the line end that a printing script leaves, since the reference must match exactly:
    // "abc\n" becomes "abc".
    const QByteArray reference = QString::fromUtf8(output).simplified().toUtf8();
    // Zeroed memory gives a null error list with a count of 0, so clearErrors and the deleter can
    // work on a session that has not failed yet. The deleter uses free, which calloc matches.
    m_pSession.reset(static_cast<xen_session*>(calloc(1, sizeof(xen_session))));
    if (!m_pSession)
        return false;
    // From here on the library sends its requests through XmlRpcCall. The handle set below arrives
    // there as userHandle, which that function does not use.
    m_pSession->call_func = XmlRpcCall;
    m_pSession->handle = nullptr;
    m_pSession->session_id = strdup(reference.constData());
    m_pSession->ok = m_pSession->session_id != nullptr;
    m_pSession->api_version = kXenApiVersion;
    return true;
}

// The session pointer decides whether there is anything to close. It is null before login and
// again after this call, so a second call returns without touching the library.
void CXenServerVmProvider::disconnect()
{
    if (!m_pLibrary)
        return;
    if (m_pSession) {
        if (m_pSession->ok)
            m_pLibrary->xen_session_logout(m_pSession.get());
        m_pSession.reset();
        m_pLibrary->xen_fini();
        curl_global_cleanup();
    }
}

void CXenServerVmProvider::SessionDeleter::operator()(xen_session* session) const
{
    // The texts go first, because their pointers live in the array freed right after.
    for (int i = 0; i < session->error_description_count; ++i)
        free(session->error_description[i]);
    free(session->error_description);
    free(const_cast<char*>(session->session_id));
    free(session);
}

// Only logs the errors and leaves the session in its failed state; a caller that wants to go on
// must call clearErrors afterwards.
void CXenServerVmProvider::reportErrors()
{
    ZLV_LOG(0, kLog, "Errors count: %d", m_pSession->error_description_count);
    for (int i = 0; i < m_pSession->error_description_count; ++i)
        ZLV_LOG(0, kLog, "%s ", m_pSession->error_description[i]);
}

// After a failed call ok is false and the library refuses further calls on the session, so this
// has to run before the next one. Resetting pointer and count keeps a later clear or the deleter
// from freeing the same texts twice.
void CXenServerVmProvider::clearErrors()
{
    m_pSession->ok = true;
    for (int i = 0; i < m_pSession->error_description_count; ++i)
        free(m_pSession->error_description[i]);
    free(m_pSession->error_description);
    m_pSession->error_description = nullptr;
    m_pSession->error_description_count = 0;
}

// Matches the wanted name against uuid and label alike and stops at the first hit, so of two
// machines with the same label the one listed first is taken. Only a halted machine is read
// further.
bool CXenServerVmProvider::findAndFill(CVmConfiguration& configuration)
{
    xen_vm_set* vms = nullptr;
    if (!m_pLibrary->xen_vm_get_all(m_pSession.get(), &vms)) {
        ZLV_LOG(0, kLog, "Failed to get number of active domains");
        return false;
    }
    if (!vms) {
        ZLV_LOG(0, kLog, "vms = NULL");
        return false;
    }
    // found points into this set, so the set has to live until fill() is done with it.
    const CXenHeld<xen_vm_set> held(vms, [this](xen_vm_set* set) { m_pLibrary->xen_vm_set_free(set); });
    const QByteArray wanted = m_qsName.toUtf8();
    xen_vm found = nullptr;
    for (size_t i = 0; i < vms->size && !found; ++i) {
        char* uuidText = nullptr;
        xen_vm_record* record = nullptr;
        // The record is requested only if the uuid was obtained, as a failed first call would make
        // the second fail too.
        const bool known = m_pLibrary->xen_vm_get_uuid(m_pSession.get(), &uuidText, vms->contents[i])
                           && m_pLibrary->xen_vm_get_record(m_pSession.get(), &record, vms->contents[i]);
        // Text and record are given owners before the test of known, so a uuid that arrived ahead
        // of a failed record request is still freed.
        const QByteArray uuid = takeText(uuidText);
        const CXenHeld<xen_vm_record> heldRecord(record, [this](xen_vm_record* r) { m_pLibrary->xen_vm_record_free(r); });
        const QByteArray label = record && record->name_label ? QByteArray(record->name_label) : QByteArray();
        if (!known) {
            // Without this, one unreadable machine would make the requests for all the following
            // ones fail.
            clearErrors();
            continue;
        }
        ZLV_LOG(3, kLog, "name  %s, %s\n", uuid.constData(), label.constData());
        if (wanted == uuid || wanted == label)
            found = vms->contents[i];
        else
            ZLV_LOG(3, kLog, "skip name=%s (uuid=%s)", label.constData(), uuid.constData());
    }
    bool filled = false;
    if (!found) {
        printf("The virtual machine '%s' could not be found. Make sure that the virtual machine with the specified "
               "name or UUID exists and try again.\n",
               shownName().constData());
        fflush(stdout);
    } else {
        xen_vm_power_state state = XEN_VM_POWER_STATE_UNDEFINED;
        if (!m_pLibrary->xen_vm_get_power_state(m_pSession.get(), &state, found)) {
            ZLV_LOG(0, kLog, "Failed to get VM state");
        } else if (state == XEN_VM_POWER_STATE_HALTED) {
            // The states paused and suspended do not pass either; they end in the branch below
            // like a running machine.
            filled = fill(found, configuration);
        } else {
            printf("The virtual machine '%s' is not stopped. Stop the virtual machine, and try again.\n",
                   shownName().constData());
            fflush(stdout);
            ZLV_LOG(0, kLog, "VM is not stopped. state %d.", int(state));
        }
    }
    return filled;
}

// Stops at the first value that cannot be read and returns false; connectAndFill then closes the
// session, so a partly filled configuration is not used.
bool CXenServerVmProvider::fill(xen_vm vm, CVmConfiguration& configuration)
{
    int64_t memory = 0;
    if (!m_pLibrary->xen_vm_get_memory_dynamic_max(m_pSession.get(), &memory, vm))
        return false;
    // The server reports bytes: 2147483648 / 1048576 gives 2048 MB. The maximum with 0 keeps a
    // negative value from wrapping to a huge unsigned one.
    setVmMemoryMb(configuration, quint32(qMax<int64_t>(0, memory / kBytesPerMb)));
    int64_t cpus = 0;
    if (!m_pLibrary->xen_vm_get_vcpus_max(m_pSession.get(), &cpus, vm))
        return false;
    setVmCpuCount(configuration, quint32(qMax<int64_t>(0, cpus)));
    if (!fillDisks(vm, configuration) || !fillNetwork(vm, configuration))
        return false;
    char* policy = nullptr;
    if (!m_pLibrary->xen_vm_get_hvm_boot_policy(m_pSession.get(), &policy, vm)) {
        ZLV_LOG(0, kLog, "Failed to detect virtualization type");
        reportErrors();
        return false;
    }
    // Paravirtualized guests have an empty boot policy, while fully virtualized ones carry a text
    // such as "BIOS order", so any text at all marks the machine as HVM.
    if (!takeText(policy).isEmpty())
        setVmHvm(configuration);
    return true;
}

// Collects the uuids of the disk images behind the machine's block devices; other device types,
// such as CD drives, are passed over. A null set counts as no disks and still returns true, and
// the constructor then stops on the empty list.
bool CXenServerVmProvider::fillDisks(xen_vm vm, CVmConfiguration& configuration)
{
    xen_vbd_set* vbds = nullptr;
    if (!m_pLibrary->xen_vm_get_vbds(m_pSession.get(), &vbds, vm)) {
        ZLV_LOG(3, kLog, "Failed to get disks");
        return false;
    }
    const CXenHeld<xen_vbd_set> held(vbds, [this](xen_vbd_set* set) { m_pLibrary->xen_vbd_set_free(set); });
    for (size_t i = 0; vbds && i < vbds->size; ++i) {
        xen_vbd_type type = XEN_VBD_TYPE_UNDEFINED;
        if (!m_pLibrary->xen_vbd_get_type(m_pSession.get(), &type, vbds->contents[i])) {
            ZLV_LOG(3, kLog, "Failed to get vbd type");
            clearErrors();
            continue;
        }
        if (type != XEN_VBD_TYPE_DISK)
            continue;
        xen_vdi vdiReference = nullptr;
        if (!m_pLibrary->xen_vbd_get_vdi(m_pSession.get(), &vdiReference, vbds->contents[i])) {
            ZLV_LOG(3, kLog, "Failed to get vdi");
            clearErrors();
            continue;
        }
        // Owned from here, so the reference is freed on the early continue below as well as at the
        // end of the round.
        XenText vdi(vdiReference);
        char* uuid = nullptr;
        if (!m_pLibrary->xen_vdi_get_uuid(m_pSession.get(), &uuid, vdi.get())) {
            ZLV_LOG(3, kLog, "Failed to get vdi uuid for %s", "");
            clearErrors();
            continue;
        }
        auto* disk = new CVmHardDisk;
        // attach() later looks the image up by this uuid.
        disk->setSystemName(QString::fromUtf8(takeText(uuid)));
        vmHardware(configuration).addHardDisk(disk);
    }
    return true;
}

// Adds one adapter for each virtual interface. Unlike in fillDisks, a null set is a failure here,
// whereas an empty set is accepted.
bool CXenServerVmProvider::fillNetwork(xen_vm vm, CVmConfiguration& configuration)
{
    xen_vif_set* vifs = nullptr;
    if (!m_pLibrary->xen_vm_get_vifs(m_pSession.get(), &vifs, vm)) {
        ZLV_LOG(3, kLog, "Failed to get vifs");
        reportErrors();
        return false;
    }
    if (!vifs) {
        ZLV_LOG(3, kLog, "vifs not found");
        return false;
    }
    const CXenHeld<xen_vif_set> held(vifs, [this](xen_vif_set* set) { m_pLibrary->xen_vif_set_free(set); });
    for (size_t i = 0; i < vifs->size; ++i) {
        auto* adapter = new CVmGenericNetworkAdapter;
        // Added before its network is known, so an interface whose network or bridge cannot be
        // read still counts as an adapter and merely keeps its default type.
        vmHardware(configuration).addNetworkAdapter(adapter);
        xen_network network = nullptr;
        if (!m_pLibrary->xen_vif_get_network(m_pSession.get(), &network, vifs->contents[i]))
            clearErrors();
        // Declared even when the request failed: a null reference is not passed to the release
        // function.
        const CXenHeld<char> heldNetwork(network, [this](char* n) { m_pLibrary->xen_network_free(n); });
        if (network) {
            char* bridgeText = nullptr;
            if (!m_pLibrary->xen_network_get_bridge(m_pSession.get(), &bridgeText, network))
                clearErrors();
            if (bridgeText) {
                const QByteArray bridge = takeText(bridgeText);
                // The bridge name decides the type: "xapi0" becomes ZNA_HOST_ONLY, "xenbr0"
                // becomes ZNA_BRIDGED.
                adapter->setEmulatedType(bridge.startsWith("xapi") ? kPoolNetworkAdapter : kBridgeAdapter);
            }
        }
    }
    return true;
}

// Asks the machines one by one and stops at the first that is flagged as control domain. An empty
// result covers both failure and no such machine; controlDomain treats the two alike.
QByteArray CXenServerVmProvider::controlDomainUuid()
{
    xen_vm_set* vms = nullptr;
    if (!m_pLibrary->xen_vm_get_all(m_pSession.get(), &vms)) {
        ZLV_LOG(0, kLog, "Failed to get number of active domains");
        return QByteArray();
    }
    if (!vms) {
        ZLV_LOG(0, kLog, "vms = NULL");
        return QByteArray();
    }
    const CXenHeld<xen_vm_set> held(vms, [this](xen_vm_set* set) { m_pLibrary->xen_vm_set_free(set); });
    QByteArray uuid;
    for (size_t i = 0; i < vms->size; ++i) {
        bool isControlDomain = false;
        if (!m_pLibrary->xen_vm_get_is_control_domain(m_pSession.get(), &isControlDomain, vms->contents[i])) {
            ZLV_LOG(0, kLog, "Failed to detect contol domain");
            break;
        }
        if (isControlDomain) {
            char* text = nullptr;
            if (m_pLibrary->xen_vm_get_uuid(m_pSession.get(), &text, vms->contents[i]))
                uuid = takeText(text);
            break;
        }
    }
    return uuid;
}

// Goes through the uuid to obtain a reference of its own, because the ones inside the machine set
// die with that set. The caller has to free the result, which is null on failure.
xen_vm CXenServerVmProvider::controlDomain()
{
    const QByteArray uuid = controlDomainUuid();
    if (uuid.isEmpty()) {
        ZLV_LOG(0, kLog, "Failed to Dom0 uuid");
        return nullptr;
    }
    xen_vm dom0 = nullptr;
    if (!m_pLibrary->xen_vm_get_by_uuid(m_pSession.get(), &dom0, uuid.constData())) {
        ZLV_LOG(0, kLog, "Failed to get Dom0");
        reportErrors();
        return nullptr;
    }
    ZLV_LOG(3, kLog, "Dom0 uuid=%s", uuid.constData());
    return dom0;
}

// On success the set belongs to the caller, who must release it through the library. On failure
// the errors are already logged and cleared, so the caller can just return.
bool CXenServerVmProvider::controlDomainVbds(xen_vm dom0, xen_vbd_set** vbds)
{
    if (m_pLibrary->xen_vm_get_vbds(m_pSession.get(), vbds, dom0))
        return true;
    ZLV_LOG(0, kLog, "Failed to get disks");
    reportErrors();
    clearErrors();
    return false;
}

// Compares by userdevice, the name that attach() gave the device. The returned reference still
// belongs to vbds and must not be freed or used after the set is gone; null means that no entry
// matched.
xen_vbd CXenServerVmProvider::vbdOfDevice(const xen_vbd_set* vbds, const QByteArray& device)
{
    for (size_t i = 0; vbds && i < vbds->size; ++i) {
        char* name = nullptr;
        if (!m_pLibrary->xen_vbd_get_userdevice(m_pSession.get(), &name, vbds->contents[i])) {
            ZLV_LOG(0, kLog, "Failed to get device name");
            reportErrors();
            clearErrors();
            continue;
        }
        if (takeText(name) == device)
            return vbds->contents[i];
    }
    return nullptr;
}

// A failed query is reported through failed rather than as a plain false, which would read as
// "free". The flag is written only on failure, so the caller has to set it to false beforehand.
bool CXenServerVmProvider::isDeviceNameTaken(xen_vm dom0, const QByteArray& name, bool* failed)
{
    xen_vbd_set* vbds = nullptr;
    if (!controlDomainVbds(dom0, &vbds)) {
        *failed = true;
        return false;
    }
    const CXenHeld<xen_vbd_set> held(vbds, [this](xen_vbd_set* set) { m_pLibrary->xen_vbd_set_free(set); });
    const bool taken = vbdOfDevice(vbds, name) != nullptr;
    if (taken)
        ZLV_LOG(3, kLog, "Device name %s is reserved", name.constData());
    return taken;
}

// Tries xvdd to xvdz, 23 names, and returns the first free one without the "/dev/" part, or an
// empty array when none is left. Two checks are needed: a block device that is defined on the
// control domain but not plugged has no node under /dev, yet its name is taken.
QByteArray CXenServerVmProvider::generateDeviceName(xen_vm dom0)
{
    for (char letter = 'd'; letter <= 'z'; ++letter) {
        const QByteArray name = QByteArray("xvd") + letter;
        const QByteArray path = "/dev/" + name;
        if (QFileInfo::exists(QString::fromLatin1(path)))
            continue;
        bool failed = false;
        // When the query fails the name's state is unknown, so it is treated like a taken one and
        // the next letter is tried.
        if (isDeviceNameTaken(dom0, name, &failed) || failed)
            continue;
        ZLV_LOG(3, kLog, "device name %s", path.constData());
        return name;
    }
    return QByteArray();
}

// Defines a block device for the image on the control domain, plugs it and returns its short name,
// for example "xvdd". An empty result means failure, after an attempt to remove a device that was
// created but could not be plugged.
QByteArray CXenServerVmProvider::attach(const QByteArray& vdiUuid)
{
    XenText dom0(controlDomain());
    if (!dom0)
        return QByteArray();
    xen_vdi vdiReference = nullptr;
    if (!m_pLibrary->xen_vdi_get_by_uuid(m_pSession.get(), &vdiReference, vdiUuid.constData())) {
        ZLV_LOG(0, kLog, "Failed to find vdi uuid=%s", vdiUuid.constData());
        clearErrors();
        return QByteArray();
    }
    XenText vdi(vdiReference);
    QByteArray name = generateDeviceName(dom0.get());
    if (name.isEmpty()) {
        ZLV_LOG(0, kLog, "Failed to generate device name");
        return QByteArray();
    }

    // Zero initialization leaves is_record false in both option structs, which tells the library
    // to read the handle and not an embedded record.
    xen_vm_record_opt vmOption{};
    vmOption.u.handle = dom0.get();
    xen_vdi_record_opt vdiOption{};
    vdiOption.u.handle = vdi.get();
    xen_vbd_record record{};
    record.vm = &vmOption;
    record.vdi = &vdiOption;
    // Points into name's own buffer, so name must stay unchanged until xen_vbd_create has
    // returned. The record merely borrows its other pointers as well.
    record.userdevice = name.data();
    record.bootable = false;
    // Read-only mode keeps the control domain from writing to the source disk.
    record.mode = XEN_VBD_MODE_RO;
    record.type = XEN_VBD_TYPE_DISK;
    record.unpluggable = true;
    const auto freeMap = [this](xen_string_string_map* map) { m_pLibrary->xen_string_string_map_free(map); };
    // Both maps are empty and remain owned here; the holders free them on every way out, after the
    // record has been used.
    const CXenHeld<xen_string_string_map> otherConfig(m_pLibrary->xen_string_string_map_alloc(size_t(0)), freeMap);
    const CXenHeld<xen_string_string_map> qosParameters(m_pLibrary->xen_string_string_map_alloc(size_t(0)), freeMap);
    record.other_config = otherConfig.get();
    record.qos_algorithm_params = qosParameters.get();
    xen_vbd vbdReference = nullptr;
    const bool created = m_pLibrary->xen_vbd_create(m_pSession.get(), &vbdReference, &record);
    if (!created) {
        ZLV_LOG(0, kLog, "Failed to create vbd on dom0");
        reportErrors();
        clearErrors();
        return QByteArray();
    }
    XenText vbd(vbdReference);
    // Creating only registers the device with the server; plugging is what makes the node under
    // /dev appear.
    if (m_pLibrary->xen_vbd_plug(m_pSession.get(), vbd.get())) {
        ZLV_LOG(3, kLog, "attached device name %s", name.constData());
        return name;
    }
    ZLV_LOG(0, kLog, "Failed to plug-in vbd on dom0");
    reportErrors();
    // Has to come before the destroy call, which would be refused on a session still marked as
    // failed.
    clearErrors();
    // A device left defined would keep its name reserved, as isDeviceNameTaken looks at defined
    // devices and not only at plugged ones.
    if (!m_pLibrary->xen_vbd_destroy(m_pSession.get(), vbd.get())) {
        ZLV_LOG(0, kLog, "Failed to destroy vdb with vbd-uuid=%s on dom0", vdiUuid.constData());
        reportErrors();
        clearErrors();
    }
    return QByteArray();
}

// Reverses attach() for one device name. The order is fixed, as the server does not destroy a
// device that is still plugged; if unplugging fails, destroying is not tried and the device stays
// defined.
bool CXenServerVmProvider::detach(const QByteArray& device)
{
    XenText dom0(controlDomain());
    if (!dom0)
        return false;
    xen_vbd_set* vbds = nullptr;
    if (!controlDomainVbds(dom0.get(), &vbds))
        return false;
    // vbd below is borrowed from this set, so the set must outlive the unplug and destroy calls.
    const CXenHeld<xen_vbd_set> held(vbds, [this](xen_vbd_set* set) { m_pLibrary->xen_vbd_set_free(set); });
    const xen_vbd vbd = vbdOfDevice(vbds, device);
    bool detached = false;
    if (!vbd) {
        ZLV_LOG(0, kLog, "Failed to get vbd with device '%s' on dom0", device.constData());
    } else if (!m_pLibrary->xen_vbd_unplug(m_pSession.get(), vbd)) {
        ZLV_LOG(0, kLog, "Failed to unplug vbd with device '%s' on dom0", device.constData());
        reportErrors();
        clearErrors();
    } else if (!m_pLibrary->xen_vbd_destroy(m_pSession.get(), vbd)) {
        ZLV_LOG(0, kLog, "Failed to destroy vdb with device '%s' on dom0", device.constData());
        reportErrors();
        clearErrors();
    } else {
        ZLV_LOG(3, kLog, "device detached");
        detached = true;
    }
    return detached;
}

// Goes on after a failure, so one stuck device does not keep the others attached; the result is
// true only if each one was detached, and also for an empty list.
bool CXenServerVmProvider::detachAttached(const QList<QByteArray>& devices)
{
    bool all = true;
    for (const QByteArray& device : devices) {
        if (!detach(device)) {
            ZLV_LOG(0, kLog, "Can't dettach hdd '%s' to dom0", device.constData());
            all = false;
        }
    }
    return all;
}

// Opens a session of its own, because the constructor closed the one used for attaching. It serves
// both the destructor and the constructor's exception path.
bool CXenServerVmProvider::detachDisks()
{
    if (!connect()) {
        ZLV_LOG(0, kLog, "Failed to connect to xen server for detach");
        disconnect();
        return false;
    }
    QList<QByteArray> devices;
    if (m_pConfiguration) {
        // The friendly names hold the device names stored while attaching, such as "xvdd", which
        // is the form detach() compares with.
        for (const CVmHardDisk* disk : vmHardware(*m_pConfiguration).m_lstHdd)
            devices.append(disk->getUserFriendlyName().toUtf8());
    }
    const bool all = detachAttached(devices);
    disconnect();
    if (all)
        ZLV_LOG(0, kLog, "All Hdds successfully detached %d", int(devices.size()));
    return true;
}
