/*
 * Serves the C calls on VMs, their configurations and devices, on top of libvirt. A VM handle
 * holds a name and texts; ZlvVm_GetConfig parses the last text read into a document of its own,
 * and device handles edit that document in memory. Edits reach libvirt only as text:
 * ZlvVm_BeginEdit, then ZlvVm_ToString on the configuration, ZlvVm_FromString on the VM and
 * ZlvVm_Commit. Calls that return a job have done their work by then, and the job carries the
 * result. The connections and the URI are shared under one mutex; VM and configuration objects
 * have no lock here.
 */
#include "platform/sdk/ZlvSdkVm.h"

#include "platform/sdk/DomainXml.h"
#include "platform/sdk/GuestAgent.h"

#include "common/Logger.h"

#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>

#include <QFile>
#include <QMap>
#include <QTextStream>

#include <climits>

#include <cstdlib>
#include <cstring>

using namespace sdk;

namespace {

const char kLog[] = "ZlvSdk";

std::mutex g_mutex;   // the connections and the URI
QString g_uri;
QMap<QString, virConnectPtr> g_connections;   // kept open: the test driver's state lives in its connection

// Replaces libvirt's default handler, which prints errors to stderr. The messages stay readable
// through virGetLastErrorMessage, which the log lines below use.
void quietLibvirt(void*, virErrorPtr) {}

// The URI set by ZlvSdk_SetConnectionUri wins, then the environment, then the system QEMU service.
// It takes g_mutex, which is not recursive, so it must not be called with that mutex held.
QString connectionUri()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_uri.isEmpty())
        return g_uri;
    const QByteArray env = qgetenv("ZLV_SDK_URI");
    return env.isEmpty() ? QStringLiteral("qemu:///system") : QString::fromUtf8(env);
}

// The lock is held while the connection opens, so two threads cannot open the same URI twice. A
// failed open is not stored, and the next call tries again. The pointer stays owned by the map:
// callers must not close it.
virConnectPtr connection(const QString& uri)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (virConnectPtr conn = g_connections.value(uri))
        return conn;
    virSetErrorFunc(nullptr, quietLibvirt);
    virConnectPtr conn = virConnectOpen(uri.toUtf8().constData());
    if (!conn) {
        ZLV_LOG(0, kLog, "The virtualisation service '%s' did not open: %s", qPrintable(uri), virGetLastErrorMessage());
        return nullptr;
    }
    g_connections.insert(uri, conn);
    return conn;
}

// The domain of the VM; freed by the holder.
struct Domain {
    // The pointer stays null when the connection or the lookup fails, and the reason is already
    // logged; users have to test ptr before any libvirt call.
    explicit Domain(const Vm& vm)
    {
        if (virConnectPtr conn = connection(vm.uri))
            ptr = virDomainLookupByName(conn, vm.name.toUtf8().constData());
        if (!ptr)
            ZLV_LOG(0, kLog, "VM '%s' not found: %s", qPrintable(vm.name), virGetLastErrorMessage());
    }
    ~Domain()
    {
        if (ptr)
            virDomainFree(ptr);
    }
    Domain(const Domain&) = delete;
    Domain& operator=(const Domain&) = delete;
    virDomainPtr ptr = nullptr;
};

// Call it straight after the failed libvirt call: the message is the last error of this thread,
// and another libvirt call in between may replace it.
SdkResult serverFailure(const char* what, const Vm& vm)
{
    ZLV_LOG(0, kLog, "%s of VM '%s' failed: %s", what, qPrintable(vm.name), virGetLastErrorMessage());
    return SdkResult::Server;
}

// A call without its object, or with a null output.
SdkResult refused(bool haveObject)
{
    // A missing object outranks a missing argument: with both absent the caller gets
    // InvalidHandle.
    return haveObject ? SdkResult::InvalidArgs : SdkResult::InvalidHandle;
}

// Failures travel in a job too, so the caller gets a handle to free whatever the result was.
ZLV_HANDLE job(SdkResult result)
{
    return handles().add(std::make_shared<Job>(result));
}

unsigned stateOf(virDomainPtr dom)
{
    int state = 0;
    int reason = 0;
    if (virDomainGetState(dom, &state, &reason, 0) < 0)
        return ZVS_UNKNOWN;
    // A blocked domain still runs, and one in shutdown has not stopped yet, so both count as
    // running. States without a case, such as a crashed domain, become ZVS_UNKNOWN.
    switch (state) {
    case VIR_DOMAIN_SHUTOFF: return ZVS_STOPPED;
    case VIR_DOMAIN_PAUSED: return ZVS_PAUSED;
    case VIR_DOMAIN_RUNNING:
    case VIR_DOMAIN_BLOCKED:
    case VIR_DOMAIN_SHUTDOWN: return ZVS_RUNNING;
    default: return ZVS_UNKNOWN;
    }
}

SdkResult refresh(Vm& vm)
{
    Domain dom(vm);
    if (!dom.ptr)
        return SdkResult::VmNotFound;
    // The inactive flag asks for the persistent definition, the one the next start uses, even
    // while the VM runs. If this read fails, the earlier text and state are kept.
    char* xml = virDomainGetXMLDesc(dom.ptr, VIR_DOMAIN_XML_INACTIVE);
    if (!xml)
        return serverFailure("Reading the configuration", vm);
    vm.lastConfig = QString::fromUtf8(xml);
    // libvirt hands the text over to the caller, and it has to go back through free.
    free(xml);
    vm.state = stateOf(dom.ptr);
    return SdkResult::Ok;
}

// The caller owns the copy and returns it with ZlvBuffer_Free; strdup fits the free used there.
SdkResult giveText(const QString& text, void** out)
{
    if (!out)
        return SdkResult::InvalidArgs;
    const QByteArray bytes = text.toUtf8();
    *out = strdup(bytes.constData());
    return *out ? SdkResult::Ok : SdkResult::Fail;
}

// A text into the caller's buffer, cut to fit; the length asked for includes the terminator.
SdkResult putText(const QString& text, char* buffer, unsigned* length)
{
    if (!length)
        return SdkResult::InvalidArgs;
    const QByteArray bytes = text.toUtf8();
    const unsigned needed = unsigned(bytes.size()) + 1;
    // A null buffer only asks for the size, so callers can make room and call again.
    if (!buffer) {
        *length = needed;
        return SdkResult::Ok;
    }
    if (*length == 0)
        return SdkResult::BufferOverrun;
    // One byte is kept for the terminator. With "abcd", needed is 5; a buffer of 3 gets "ab" and
    // its terminator, the length becomes 5 and the result is BufferOverrun. A buffer of exactly 5
    // takes it whole.
    const unsigned copied = qMin(*length - 1, needed - 1);
    memcpy(buffer, bytes.constData(), copied);
    buffer[copied] = '\0';
    const bool cut = needed > *length;
    *length = needed;
    return cut ? SdkResult::BufferOverrun : SdkResult::Ok;
}

// Null both for an unknown handle and for a handle to another kind of object, because the table
// casts dynamically. The shared pointer keeps the object alive for the call even if its handle is
// freed meanwhile.
template <typename T>
std::shared_ptr<T> object(ZLV_HANDLE handle)
{
    return handles().get<T>(handle);
}

// The live element of a device handle.
QDomElement elementOf(const VmDev& dev)
{
    // Looked up anew on each use, because a device handle stores a position and not a node; a node
    // replaced by ZlvVmDev_FromString is therefore found again.
    return dev.removed ? QDomElement() : deviceElement(*dev.cfg, dev.kind, dev.index);
}

SdkResult deviceAt(ZLV_HANDLE config, int kind, unsigned index, ZLV_HANDLE* device)
{
    auto cfg = object<VmCfg>(config);
    if (!cfg || !device)
        return refused(cfg != nullptr);
    // Checked before a handle is made, so a bad index leaves the handle table and the output
    // untouched.
    if (deviceElement(*cfg, kind, index).isNull())
        return SdkResult::OutOfRange;
    auto dev = std::make_shared<VmDev>();
    // The device shares ownership of its configuration, so the caller may free the configuration
    // handle first.
    dev->cfg = cfg;
    dev->kind = kind;
    dev->index = index;
    *device = handles().add(dev);
    return SdkResult::Ok;
}

SdkResult countOf(ZLV_HANDLE config, int kind, unsigned* count)
{
    auto cfg = object<VmCfg>(config);
    if (!cfg || !count)
        return refused(cfg != nullptr);
    *count = unsigned(devicesOf(cfg->doc, kind).size());
    return SdkResult::Ok;
}

// Runs the operation on the live element of a device handle.
template <typename F>
SdkResult onDevice(ZLV_HANDLE device, F&& f)
{
    auto dev = object<VmDev>(device);
    if (!dev)
        return SdkResult::InvalidHandle;
    // QDomElement refers to the node in the document, so what the operation sets on it changes the
    // configuration itself. A null element means the device was removed or its position no longer
    // exists, and the operation is not run.
    QDomElement element = elementOf(*dev);
    if (element.isNull())
        return SdkResult::OutOfRange;
    return f(*dev, element);
}

template <typename F>
SdkResult onBootDev(ZLV_HANDLE bootDevice, F&& f)
{
    auto boot = object<BootDev>(bootDevice);
    if (!boot)
        return SdkResult::InvalidHandle;
    // The handle stores an index into the list, not a pointer, because appending an entry may move
    // the others. The reference passed on is good only during the call.
    if (boot->entry < 0 || boot->entry >= boot->cfg->boot.size())
        return SdkResult::OutOfRange;
    return f(boot->cfg->boot[boot->entry]);
}

struct SerialType {
    const char* name;
    int type;
};
// Read in both directions: ZlvVmDev_GetEmulatedType looks up by name, ZlvVmDev_SetEmulatedType by
// number. The names are the values libvirt uses in a serial port's type attribute, so a new kind
// needs just one row here.
const SerialType kSerialTypes[] = {
    {"dev", ZDT_USE_REAL_DEVICE}, {"pipe", ZDT_USE_PIPE}, {"file", ZDT_USE_OUTPUT_FILE}, {"pty", ZDT_USE_TERMINAL}};

// The element that names the device's file: the image of a disk, the output of a serial port.
QString sourceAttribute(const VmDev& dev)
{
    return dev.kind == ZDE_SERIAL_PORT ? QStringLiteral("path") : QStringLiteral("file");
}

QString sysNameOf(const VmDev& dev, const QDomElement& element)
{
    // Without a source element this gives an empty text, since QDom answers for a null element
    // with the default.
    return element.firstChildElement(QStringLiteral("source")).attribute(sourceAttribute(dev));
}

void setSysName(const VmDev& dev, QDomElement& element, const QString& name)
{
    QDomElement source = element.firstChildElement(QStringLiteral("source"));
    // An empty name takes the whole source element away, which is how a drive without a medium is
    // written; an empty attribute would still name a file.
    if (name.isEmpty()) {
        if (!source.isNull())
            element.removeChild(source);
        return;
    }
    // A new source becomes the first child; with no children the null reference also puts it
    // first. An existing source is kept, and with it its other attributes.
    if (source.isNull())
        source = element.insertBefore(element.ownerDocument().createElement(QStringLiteral("source")),
                                      element.firstChild()).toElement();
    source.setAttribute(sourceAttribute(dev), name);
}

} // namespace

// Null or empty goes back to the environment or the default. VMs found earlier keep the URI they
// were found with; only later calls of ZlvVm_Find see the change.
void ZlvSdk_SetConnectionUri(const char* uri)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_uri = QString::fromUtf8(uri ? uri : "");
}

ZLV_RESULT ZlvVm_Find(const char* name, ZLV_HANDLE* vm)
{
    if (!name || !vm)
        return toZlvResult(SdkResult::InvalidArgs);
    auto object = std::make_shared<Vm>();
    object->uri = connectionUri();
    object->name = QString::fromUtf8(name);
    // Proves that the VM exists before a handle is given out. The domain itself is not kept: later
    // calls look it up again by URI and name.
    Domain dom(*object);
    if (!dom.ptr)
        return toZlvResult(SdkResult::VmNotFound);
    *vm = handles().add(object);
    return toZlvResult(SdkResult::Ok);
}

int ZlvHandle_AddRef(ZLV_SDK_HANDLE handle)
{
    return int(toZlvResult(handles().addRef(handle)));
}

int ZlvHandle_Free(ZLV_SDK_HANDLE handle)
{
    return int(toZlvResult(handles().release(handle)));
}

// For texts that ZlvVm_ToString and ZlvVmDev_ToString allocate.
void ZlvBuffer_Free(void* buffer)
{
    free(buffer);
}

ZLV_HANDLE ZlvVm_RefreshConfig(ZLV_HANDLE vm)
{
    auto object = ::object<Vm>(vm);
    return job(object ? refresh(*object) : SdkResult::InvalidHandle);
}

ZLV_HANDLE ZlvVm_BeginEdit(ZLV_HANDLE vm)
{
    auto object = ::object<Vm>(vm);
    if (!object)
        return job(SdkResult::InvalidHandle);
    const SdkResult result = refresh(*object);
    // The edit starts from a fresh read and overwrites any pending text, so a text passed to
    // ZlvVm_FromString before this call is lost. If the read fails, an edit already open goes on
    // with its old text.
    if (result == SdkResult::Ok) {
        object->editing = true;
        object->pendingText = object->lastConfig;
    }
    return job(result);
}

ZLV_HANDLE ZlvVm_Commit(ZLV_HANDLE vm)
{
    auto object = ::object<Vm>(vm);
    if (!object)
        return job(SdkResult::InvalidHandle);
    if (!object->editing)
        return job(SdkResult::NotEditing);
    virConnectPtr conn = connection(object->uri);
    // Defining a name that exists replaces its persistent configuration; a running VM keeps its
    // live one until it is started again.
    virDomainPtr dom = conn ? virDomainDefineXML(conn, object->pendingText.toUtf8().constData()) : nullptr;
    // After a failure the edit stays open and the pending text is kept, so the caller can correct
    // the text and commit again.
    if (!dom)
        return job(serverFailure("Commit", *object));
    virDomainFree(dom);
    object->editing = false;
    // Reads the definition back, because libvirt fills in and reorders parts of what it was given;
    // lastConfig then holds what is really stored. The job carries the result of this read.
    return job(refresh(*object));
}

ZLV_HANDLE ZlvVm_Start(ZLV_HANDLE vm)
{
    auto object = ::object<Vm>(vm);
    if (!object)
        return job(SdkResult::InvalidHandle);
    Domain dom(*object);
    if (!dom.ptr)
        return job(SdkResult::VmNotFound);
    // Starts from the persistent definition; for a VM that already runs, libvirt reports an error
    // and the job carries Server.
    return job(virDomainCreate(dom.ptr) < 0 ? serverFailure("Start", *object) : SdkResult::Ok);
}

namespace {

ZLV_HANDLE stop(ZLV_HANDLE vm, bool powerOff)
{
    auto object = ::object<Vm>(vm);
    if (!object)
        return job(SdkResult::InvalidHandle);
    Domain dom(*object);
    if (!dom.ptr)
        return job(SdkResult::VmNotFound);
    // Destroy cuts the power at once and keeps the definition. Shutdown only asks the guest, so Ok
    // means that the request was sent, not that the VM is off.
    const int rc = powerOff ? virDomainDestroy(dom.ptr) : virDomainShutdown(dom.ptr);
    return job(rc < 0 ? serverFailure(powerOff ? "Power-off" : "Shutdown", *object) : SdkResult::Ok);
}

} // namespace

// Both numbers are ignored: this is a shutdown request to the guest whatever the caller passes.
ZLV_HANDLE ZlvVm_StopEx(ZLV_HANDLE vm, unsigned int, unsigned int)
{
    return stop(vm, false);
}

ZLV_HANDLE ZlvVm_Stop(ZLV_HANDLE vm, int)
{
    return stop(vm, true);
}

// Does not block, and the timeout is unused. It returns the job's own result, so InvalidHandle may
// come from the job handle or from the call that made the job.
ZLV_RESULT ZlvJob_Wait(ZLV_HANDLE job, unsigned int)
{
    auto object = ::object<Job>(job);
    return toZlvResult(object ? object->result : SdkResult::InvalidHandle);
}

// Keeps the two results apart: the return value says whether the job could be read, the output
// says how the job ended.
ZLV_RESULT ZlvJob_GetRetCode(ZLV_HANDLE job, ZLV_RESULT* result)
{
    auto object = ::object<Job>(job);
    if (!object || !result)
        return toZlvResult(refused(object != nullptr));
    *result = toZlvResult(object->result);
    return toZlvResult(SdkResult::Ok);
}

ZLV_RESULT ZlvVm_GetConfig(ZLV_HANDLE vm, ZLV_HANDLE* config)
{
    auto object = ::object<Vm>(vm);
    if (!object || !config)
        return toZlvResult(refused(object != nullptr));
    // Only the first use reads from libvirt. Later calls parse the kept text, so changes made
    // elsewhere show up after ZlvVm_RefreshConfig, ZlvVm_BeginEdit or a commit.
    if (object->lastConfig.isEmpty()) {
        const SdkResult result = refresh(*object);
        if (result != SdkResult::Ok)
            return toZlvResult(result);
    }
    // Each call builds a separate document: edits through one configuration handle are not seen
    // through another. The state is copied too and does not follow the VM.
    auto cfg = std::make_shared<VmCfg>();
    cfg->vm = object;
    cfg->state = object->state;
    if (!readDomain(object->lastConfig, cfg.get()))
        return toZlvResult(SdkResult::XmlLoad);
    *config = handles().add(cfg);
    return toZlvResult(SdkResult::Ok);
}

ZLV_RESULT ZlvVm_ToString(ZLV_HANDLE configOrVm, void** text)
{
    // The handle's type picks the text: a configuration is written out with its edits, a VM gives
    // its pending text during an edit and otherwise the last one read.
    if (auto cfg = object<VmCfg>(configOrVm))
        return toZlvResult(giveText(writeDomain(*cfg), text));
    if (auto vm = object<Vm>(configOrVm))
        return toZlvResult(giveText(vm->editing ? vm->pendingText : vm->lastConfig, text));
    return toZlvResult(SdkResult::InvalidHandle);
}

ZLV_RESULT ZlvVm_FromString(ZLV_HANDLE vm, const char* text)
{
    auto object = ::object<Vm>(vm);
    if (!object || !text)
        return toZlvResult(refused(object != nullptr));
    // Parsed into a throwaway configuration first, so a text that does not load never replaces the
    // pending one.
    VmCfg check;
    if (!readDomain(QString::fromUtf8(text), &check))
        return toZlvResult(SdkResult::XmlLoad);
    object->pendingText = QString::fromUtf8(text);
    return toZlvResult(SdkResult::Ok);
}

ZLV_RESULT ZlvVmCfg_GetHomePath(ZLV_HANDLE config, char* buffer, unsigned int* length)
{
    auto cfg = object<VmCfg>(config);
    if (!cfg)
        return toZlvResult(SdkResult::InvalidHandle);
    // The VM lives beside its first hard disk's image.
    const QDomElement disk = deviceElement(*cfg, ZDE_HARD_DISK, 0);
    // The result is the path of the image file itself. A first disk without a file source, or no
    // disk at all, gives NoData.
    const QString path = disk.firstChildElement(QStringLiteral("source")).attribute(QStringLiteral("file"));
    if (path.isEmpty())
        return toZlvResult(SdkResult::NoData);
    return toZlvResult(putText(path, buffer, length));
}

ZLV_RESULT ZlvVmCfg_GetVmInfo(ZLV_HANDLE config, ZLV_HANDLE* info)
{
    auto cfg = object<VmCfg>(config);
    if (!cfg || !info)
        return toZlvResult(refused(cfg != nullptr));
    // A snapshot of the state the configuration was made with, not a fresh query.
    auto object = std::make_shared<VmInfo>();
    object->state = cfg->state;
    *info = handles().add(object);
    return toZlvResult(SdkResult::Ok);
}

ZLV_RESULT ZlvVmInfo_GetState(ZLV_HANDLE info, unsigned int* state)
{
    auto object = ::object<VmInfo>(info);
    if (!object || !state)
        return toZlvResult(refused(object != nullptr));
    *state = object->state;
    return toZlvResult(SdkResult::Ok);
}

ZLV_RESULT ZlvVmCfg_CreateVmDev(ZLV_HANDLE config, int deviceType, ZLV_HANDLE* device)
{
    auto cfg = object<VmCfg>(config);
    if (!cfg || !device)
        return toZlvResult(refused(cfg != nullptr));
    if (createDevice(cfg.get(), deviceType).isNull())
        return toZlvResult(SdkResult::InvalidParam);
    // The new element is addressed as the last of its kind: with two optical disks before the call
    // there are three after it, and the handle gets index 2.
    return toZlvResult(deviceAt(config, deviceType, unsigned(devicesOf(cfg->doc, deviceType).size() - 1), device));
}

ZLV_RESULT ZlvVmCfg_GetOpticalDisksCount(ZLV_HANDLE config, unsigned int* count)
{
    return toZlvResult(countOf(config, ZDE_OPTICAL_DISK, count));
}

ZLV_RESULT ZlvVmCfg_GetOpticalDisk(ZLV_HANDLE config, unsigned int index, ZLV_HANDLE* device)
{
    return toZlvResult(deviceAt(config, ZDE_OPTICAL_DISK, index, device));
}

ZLV_RESULT ZlvVmCfg_GetSerialPortsCount(ZLV_HANDLE config, unsigned int* count)
{
    return toZlvResult(countOf(config, ZDE_SERIAL_PORT, count));
}

ZLV_RESULT ZlvVmCfg_GetSerialPort(ZLV_HANDLE config, unsigned int index, ZLV_HANDLE* device)
{
    return toZlvResult(deviceAt(config, ZDE_SERIAL_PORT, index, device));
}

ZLV_RESULT ZlvVmCfg_GetNetAdaptersCount(ZLV_HANDLE config, unsigned int* count)
{
    return toZlvResult(countOf(config, ZDE_GENERIC_NETWORK_ADAPTER, count));
}

ZLV_RESULT ZlvVmCfg_GetNetAdapter(ZLV_HANDLE config, unsigned int index, ZLV_HANDLE* device)
{
    return toZlvResult(deviceAt(config, ZDE_GENERIC_NETWORK_ADAPTER, index, device));
}

ZLV_RESULT ZlvVmDev_SetIfaceType(ZLV_HANDLE device, int ifaceType)
{
    // Indexed by the interface type, so the order must follow the ZIT_ values; the range check
    // below keeps the index inside the array.
    static const char* const kBuses[] = {"ide", "scsi", "sata"};
    if (ifaceType < ZIT_IDE || ifaceType > ZIT_SATA)
        return toZlvResult(SdkResult::InvalidParam);
    return toZlvResult(onDevice(device, [&](VmDev& dev, QDomElement& element) -> SdkResult {
        if (element.tagName() != QLatin1String("disk"))
            return SdkResult::InvalidParam;
        QDomElement target = element.firstChildElement(QStringLiteral("target"));
        const QString bus = QLatin1String(kBuses[ifaceType]);
        // Leaving early keeps the target name, which would otherwise be picked anew without need.
        if (target.attribute(QStringLiteral("bus")) == bus)
            return SdkResult::Ok;
        // A new bus takes a target name of its own prefix that no other disk holds.
        target.setAttribute(QStringLiteral("dev"), QString());
        // The disk's own name was blanked above so that it does not count as taken: a disk moving
        // from sata to scsi can get its old sd name again. IDE disks use the hd prefix, the other
        // two buses share sd.
        const QString name = freeTarget(dev.cfg->doc, ifaceType == ZIT_IDE ? QStringLiteral("hd") : QStringLiteral("sd"));
        if (!name.isEmpty()) {
            target.setAttribute(QStringLiteral("dev"), name);
            target.setAttribute(QStringLiteral("bus"), bus);
            return SdkResult::Ok;
        }
        return SdkResult::Fail;
    }));
}

// Only disconnecting changes anything. A nonzero value leaves the source as it is, and
// ZlvVmDev_SetSysName is the call that puts an image in.
ZLV_RESULT ZlvVmDev_SetConnected(ZLV_HANDLE device, int connected)
{
    return toZlvResult(onDevice(device, [&](VmDev& dev, QDomElement& element) -> SdkResult {
        // An image that is not connected is no longer in the drive.
        if (!connected)
            setSysName(dev, element, QString());
        return SdkResult::Ok;
    }));
}

ZLV_RESULT ZlvVmDev_GetEmulatedType(ZLV_HANDLE device, int* type)
{
    // Tested before the handle, so a null output gives InvalidArgs even when the handle is bad
    // too.
    if (!type)
        return toZlvResult(SdkResult::InvalidArgs);
    return toZlvResult(onDevice(device, [&](VmDev& dev, QDomElement& element) -> SdkResult {
        if (dev.kind != ZDE_SERIAL_PORT)
            return SdkResult::InvalidParam;
        const QString name = element.attribute(QStringLiteral("type"));
        for (const SerialType& t : kSerialTypes) {
            if (name == QLatin1String(t.name)) {
                *type = t.type;
                return SdkResult::Ok;
            }
        }
        // A connection this SDK cannot give back is not taken over.
        return SdkResult::NoData;
    }));
}

ZLV_RESULT ZlvVmDev_SetEmulatedType(ZLV_HANDLE device, int type)
{
    return toZlvResult(onDevice(device, [&](VmDev& dev, QDomElement& element) -> SdkResult {
        if (dev.kind != ZDE_SERIAL_PORT)
            return SdkResult::InvalidParam;
        for (const SerialType& t : kSerialTypes) {
            if (type == t.type) {
                element.setAttribute(QStringLiteral("type"), QLatin1String(t.name));
                // libvirt picks the path of a pty itself at start, so a path left from a file or
                // pipe is dropped. For the other types the source stays and can be set before or
                // after the type.
                if (type == ZDT_USE_TERMINAL)
                    setSysName(dev, element, QString());
                return SdkResult::Ok;
            }
        }
        return SdkResult::InvalidParam;
    }));
}

ZLV_RESULT ZlvVmDev_GetSysName(ZLV_HANDLE device, char* buffer, unsigned int* length)
{
    return toZlvResult(onDevice(device, [&](VmDev& dev, QDomElement& element) {
        // A device without a source is no error: the text is empty and the length becomes 1.
        return putText(sysNameOf(dev, element), buffer, length);
    }));
}

ZLV_RESULT ZlvVmDev_SetSysName(ZLV_HANDLE device, const char* name)
{
    return toZlvResult(onDevice(device, [&](VmDev& dev, QDomElement& element) {
        // Null counts as empty, and an empty name removes the source.
        setSysName(dev, element, QString::fromUtf8(name ? name : ""));
        return SdkResult::Ok;
    }));
}

ZLV_RESULT ZlvVmDev_GetFriendlyName(ZLV_HANDLE device, char* buffer, unsigned int* length)
{
    return toZlvResult(onDevice(device, [&](VmDev& dev, QDomElement& element) {
        // Tests for presence, not content: a friendly name set to an empty text is returned as
        // empty and does not fall back to the file name.
        const QString name = element.hasAttribute(QLatin1String(kFriendlyNameAttr))
                                 ? element.attribute(QLatin1String(kFriendlyNameAttr))
                                 : sysNameOf(dev, element);
        return putText(name, buffer, length);
    }));
}

ZLV_RESULT ZlvVmDev_SetFriendlyName(ZLV_HANDLE device, const char* name)
{
    return toZlvResult(onDevice(device, [&](VmDev&, QDomElement& element) {
        element.setAttribute(QLatin1String(kFriendlyNameAttr), QString::fromUtf8(name ? name : ""));
        return SdkResult::Ok;
    }));
}

ZLV_RESULT ZlvVmDev_IsEnabled(ZLV_HANDLE device, int* enabled)
{
    if (!enabled)
        return toZlvResult(SdkResult::InvalidArgs);
    return toZlvResult(onDevice(device, [&](VmDev&, QDomElement& element) {
        *enabled = element.attribute(QLatin1String(kEnabledAttr), QStringLiteral("1")) != QLatin1String("0");
        return SdkResult::Ok;
    }));
}

ZLV_RESULT ZlvVmDev_SetEnabled(ZLV_HANDLE device, int enabled)
{
    return toZlvResult(onDevice(device, [&](VmDev&, QDomElement& element) {
        // Written as 1 or 0 because ZlvVmDev_IsEnabled takes anything but "0", a missing attribute
        // included, as enabled.
        element.setAttribute(QLatin1String(kEnabledAttr), enabled ? 1 : 0);
        return SdkResult::Ok;
    }));
}

ZLV_RESULT ZlvVmDev_Remove(ZLV_HANDLE device)
{
    return toZlvResult(onDevice(device, [&](VmDev& dev, QDomElement&) {
        removeDevice(dev.cfg.get(), dev.kind, dev.index);
        // Once the element is gone, the next device of that kind may move up to this index. The
        // flag stops this handle from naming that one; further calls on it give OutOfRange. The
        // handle itself still has to be freed.
        dev.removed = true;
        return SdkResult::Ok;
    }));
}

ZLV_RESULT ZlvVmDev_ToString(ZLV_HANDLE device, void** text)
{
    return toZlvResult(onDevice(device, [&](VmDev&, QDomElement& element) {
        QString out;
        QTextStream stream(&out);
        element.save(stream, 2);
        return giveText(out, text);
    }));
}

ZLV_RESULT ZlvVmDev_FromString(ZLV_HANDLE device, const char* text)
{
    if (!text)
        return toZlvResult(SdkResult::InvalidArgs);
    return toZlvResult(onDevice(device, [&](VmDev& dev, QDomElement& element) -> SdkResult {
        QDomDocument parsed;
        if (!parsed.setContent(QString::fromUtf8(text), true))
            return SdkResult::XmlLoad;
        const QDomElement replacement = parsed.documentElement();
        // A device can only be replaced by an element of the same tag, so a disk handle cannot
        // turn a disk into a network interface.
        if (replacement.tagName() != element.tagName())
            return SdkResult::InvalidParam;
        // The parsed node belongs to another document; the import makes a deep copy owned by this
        // one, which replaceChild needs.
        QDomNode imported = dev.cfg->doc.importNode(replacement, true);
        element.parentNode().replaceChild(imported, element);
        return SdkResult::Ok;
    }));
}

ZLV_RESULT ZlvVmDevNet_SetAutoApply(ZLV_HANDLE adapter, int autoApply)
{
    return toZlvResult(onDevice(adapter, [&](VmDev& dev, QDomElement& element) -> SdkResult {
        if (dev.kind != ZDE_GENERIC_NETWORK_ADAPTER)
            return SdkResult::InvalidParam;
        element.setAttribute(QLatin1String(kAutoApplyAttr), autoApply ? 1 : 0);
        return SdkResult::Ok;
    }));
}

ZLV_RESULT ZlvVmCfg_GetBootDevCount(ZLV_HANDLE config, unsigned int* count)
{
    auto cfg = object<VmCfg>(config);
    if (!cfg || !count)
        return toZlvResult(refused(cfg != nullptr));
    *count = unsigned(cfg->boot.size());
    return toZlvResult(SdkResult::Ok);
}

namespace {

// Shares ownership of the configuration, so the entry stays reachable after the configuration
// handle is freed.
ZLV_HANDLE bootHandle(const std::shared_ptr<VmCfg>& cfg, int entry)
{
    auto boot = std::make_shared<BootDev>();
    boot->cfg = cfg;
    boot->entry = entry;
    return handles().add(boot);
}

} // namespace

ZLV_RESULT ZlvVmCfg_GetBootDev(ZLV_HANDLE config, unsigned int index, ZLV_HANDLE* bootDevice)
{
    auto cfg = object<VmCfg>(config);
    if (!cfg || !bootDevice)
        return toZlvResult(refused(cfg != nullptr));
    if (index >= unsigned(cfg->boot.size()))
        return toZlvResult(SdkResult::OutOfRange);
    *bootDevice = bootHandle(cfg, int(index));
    return toZlvResult(SdkResult::Ok);
}

ZLV_RESULT ZlvVmCfg_CreateBootDev(ZLV_HANDLE config, ZLV_HANDLE* bootDevice)
{
    auto cfg = object<VmCfg>(config);
    if (!cfg || !bootDevice)
        return toZlvResult(refused(cfg != nullptr));
    BootEntry entry;
    // A new entry goes to the end of the sequence: with three entries present it gets 3. It is not
    // in use until ZlvBootDev_SetInUse says so.
    entry.sequence = unsigned(cfg->boot.size());
    cfg->boot.append(entry);
    *bootDevice = bootHandle(cfg, cfg->boot.size() - 1);
    return toZlvResult(SdkResult::Ok);
}

ZLV_RESULT ZlvBootDev_GetType(ZLV_HANDLE bootDevice, int* deviceType)
{
    if (!deviceType)
        return toZlvResult(SdkResult::InvalidArgs);
    return toZlvResult(onBootDev(bootDevice, [&](BootEntry& entry) {
        *deviceType = entry.type;
        return SdkResult::Ok;
    }));
}

ZLV_RESULT ZlvBootDev_SetType(ZLV_HANDLE bootDevice, int deviceType)
{
    return toZlvResult(onBootDev(bootDevice, [&](BootEntry& entry) {
        // Stored as given, like the index and the sequence below: no device is looked up here, so
        // the setters may come in any order.
        entry.type = deviceType;
        return SdkResult::Ok;
    }));
}

ZLV_RESULT ZlvBootDev_SetIndex(ZLV_HANDLE bootDevice, unsigned int index)
{
    return toZlvResult(onBootDev(bootDevice, [&](BootEntry& entry) {
        entry.index = index;
        return SdkResult::Ok;
    }));
}

ZLV_RESULT ZlvBootDev_SetSequenceIndex(ZLV_HANDLE bootDevice, unsigned int sequence)
{
    return toZlvResult(onBootDev(bootDevice, [&](BootEntry& entry) {
        entry.sequence = sequence;
        return SdkResult::Ok;
    }));
}

ZLV_RESULT ZlvBootDev_SetInUse(ZLV_HANDLE bootDevice, int inUse)
{
    return toZlvResult(onBootDev(bootDevice, [&](BootEntry& entry) {
        entry.inUse = inUse != 0;
        return SdkResult::Ok;
    }));
}

namespace ZlvSdk {

// Takes over the caller's reference: the job handle is freed here on success and on failure and
// must not be used afterwards. The text in `what` completes "Failed to ...".
SdkResult WaitJob(ZLV_HANDLE job, const char* what)
{
    // The handle table never gives out 0, so 0 means that there is no job to wait for or to free.
    if (!job) {
        ZLV_LOG(0, kLog, "Failed to %s: no job was made", what);
        return SdkResult::Fail;
    }
    ZLV_RESULT code = ZlvJob_Wait(job, UINT_MAX);
    // The job was found by the wait, so its return code is at hand.
    if (code == toZlvResult(SdkResult::Ok) && ZlvJob_GetRetCode(job, &code) != toZlvResult(SdkResult::Ok))
        code = toZlvResult(SdkResult::InvalidHandle);
    ZlvHandle_Free(job);
    const SdkResult result = asSdkResult(code);
    if (result != SdkResult::Ok)
        ZLV_LOG(0, kLog, "Failed to %s: job failed with RC = %.8X", what, code);
    return result;
}

// Runs a command through the guest agent and waits for its outcome. Ok means that the command ran;
// its own failure shows only in the exit code. Each of the three outputs may be null.
SdkResult ExecInGuest(ZLV_HANDLE vm, const QStringList& arguments, int* exitCode, QString* output, QString* errors)
{
    auto object = ::object<Vm>(vm);
    if (!object)
        return SdkResult::InvalidHandle;
    // Cleared before the checks that follow, so a caller never reads values of an earlier command
    // after a failure from here on.
    if (exitCode)
        *exitCode = 0;
    if (output)
        output->clear();
    if (errors)
        errors->clear();
    if (arguments.isEmpty())
        return SdkResult::InvalidArgs;
    ZLV_LOG(3, kLog, "Command in the guest of '%s': %s", qPrintable(object->name), qPrintable(arguments.join(QLatin1Char(' '))));
    QString socket;
    {
        // The inner block frees the domain before the command runs, so no domain reference is held
        // while the guest works.
        Domain dom(*object);
        if (!dom.ptr)
            return SdkResult::VmNotFound;
        // Asks libvirt now instead of using the state of the last refresh, which may be out of
        // date.
        if (stateOf(dom.ptr) != ZVS_RUNNING)
            return SdkResult::GuestToolsNotReady;
        // The live description: libvirt names the socket of a channel without a path when it starts the VM.
        char* xml = virDomainGetXMLDesc(dom.ptr, 0);
        if (!xml)
            return serverFailure("Reading the description", *object);
        socket = guestAgentSocket(QString::fromUtf8(xml));
        free(xml);
    }
    if (socket.isEmpty()) {
        ZLV_LOG(3, kLog, "VM '%s' has no guest agent channel", qPrintable(object->name));
        return SdkResult::GuestToolsNotReady;
    }
    GuestCommandResult result;
    // The socket path is turned into the encoding of local file names, as it names a file on the
    // host.
    const SdkResult rc = runGuestCommand(QFile::encodeName(socket), arguments, &result);
    if (rc != SdkResult::Ok)
        return rc;
    if (exitCode)
        *exitCode = result.exitCode;
    if (output)
        *output = QString::fromUtf8(result.out);
    if (errors)
        *errors = QString::fromUtf8(result.err);
    return SdkResult::Ok;
}

SdkResult ConfigureCDROM(ZLV_HANDLE device, const QString& imagePath)
{
    return onDevice(device, [&](VmDev& dev, QDomElement& element) -> SdkResult {
        if (dev.kind != ZDE_OPTICAL_DISK)
            return SdkResult::InvalidParam;
        // libvirt reads the `file` attribute of the source only for a disk of type file, so a
        // drive that was tied to a host device is switched over first. An empty path leaves the
        // drive empty.
        element.setAttribute(QStringLiteral("type"), QStringLiteral("file"));
        setSysName(dev, element, imagePath);
        return SdkResult::Ok;
    });
}

// Works with getters that follow the rules of putText: the first call asks for the length, the
// second fills the array. For "a.iso" the length is 6, the array gets size 5, and the terminator
// lands in the extra byte that QByteArray keeps.
SdkResult GetZlvStr(ZLV_RESULT (*getter)(ZLV_HANDLE, char*, unsigned int*), ZLV_HANDLE handle, QByteArray& text)
{
    unsigned length = 0;
    const SdkResult result = asSdkResult(getter(handle, nullptr, &length));
    if (result != SdkResult::Ok && result != SdkResult::BufferOverrun)
        return result;
    text.resize(int(length > 0 ? length - 1 : 0));
    // The array holds its terminator past its size.
    return asSdkResult(getter(handle, text.data(), &length));
}

} // namespace ZlvSdk
