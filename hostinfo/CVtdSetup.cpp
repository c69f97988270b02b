/*
 * Maintains a one-line file of PCI addresses and asks the hook driver for the state of a single
 * address. Adding and deleting read the whole list, change it in memory and write it back, with no
 * lock in between, so edits must not run at the same time. HookDevice asks for the status first
 * and records the device only when it is not hooked.
 */
#include "hostinfo/CVtdSetup.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "hostinfo/VmDrv.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace {

const char kTag[] = "VtdSetup";
const char kListFile[] = "/etc/zolvane/vtd.hook";
const char kHookNode[] = "/dev/zlv_vtdhook";
const char kListKey[] = "prehook_list";

QString listPath()
{
    return QFile::decodeName(hostFilePath(kListFile));
}

// A field as the reader takes it back: a value read with a sign keeps it (QString::arg would
// write its two's complement, which reads as 0).
QString hex(int value)
{
    // Widened before the negation, because the lowest int has no positive counterpart: -2147483648
    // becomes "-80000000".
    return value < 0 ? QLatin1Char('-') + QString::number(-qint64(value), 16) : QString::number(value, 16);
}

void logStatus(int bus, int device, int function, const char* status)
{
    log_release("", kTag, 0, "[CVtdSetup::GetHookStatus]\t {%d,%d,%d} - %s", bus, device, function, status);
}

} // namespace

QList<_vtd_dev_cfg> CVtdSetup::readDeviceList()
{
    QList<_vtd_dev_cfg> list;
    QFile file(listPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return list;
    // Only the first line counts, and the text before '=' is not compared with kListKey. An empty
    // file has no '=' and so gives an empty list.
    const QStringList keyValue = QString::fromLatin1(file.readLine()).trimmed().split('=');
    if (keyValue.size() != 2)
        return list;
    for (const QString& piece : keyValue[1].split(',')) {
        const QStringList fields = piece.split('.');
        if (fields.size() != 3)
            continue;
        // Fields are hexadecimal: "0.1f.3" becomes bus 0, device 31, function 3. A piece without
        // exactly three fields is skipped and the others are kept.
        list.append({fields[0].toInt(nullptr, 16), fields[1].toInt(nullptr, 16), fields[2].toInt(nullptr, 16)});
    }
    return list;
}

bool CVtdSetup::writeDeviceList(QList<_vtd_dev_cfg>& list)
{
    // Written beside the old list and renamed over it: a crash never leaves a cut list.
    QSaveFile file(listPath());
    if (!file.open(QIODevice::WriteOnly)) {
        log_release("", kTag, 0, "Unable to open vtd.hook config file '%s': %d", kListFile, int(file.error()));
        return false;
    }
    if (!list.isEmpty()) {
        QStringList entries;
        for (const _vtd_dev_cfg& entry : list)
            entries << hex(entry.bus) + '.' + hex(entry.device) + '.' + hex(entry.function);
        file.write(QByteArray(kListKey) + '=' + entries.join(',').toLatin1() + '\n');
    }
    // Also fails when the earlier write failed, which is why the result of write() is not tested.
    if (!file.commit()) {
        log_release("", kTag, 0, "Unable to open vtd.hook config file '%s': %d", kListFile, int(file.error()));
        return false;
    }
    return true;
}

bool CVtdSetup::addDevPrehook(int bus, int device, int function)
{
    QList<_vtd_dev_cfg> list = readDeviceList();
    const _vtd_dev_cfg entry = {bus, device, function};
    if (!list.contains(entry))
        list.append(entry);
    // Rewrites the file even when the entry was already there; true means that the file was
    // written, not that the list grew.
    return writeDeviceList(list);
}

bool CVtdSetup::delDevPrehook(int bus, int device, int function)
{
    QList<_vtd_dev_cfg> list = readDeviceList();
    list.removeOne({bus, device, function});
    return writeDeviceList(list);
}

bool CVtdSetup::isDevPrehook(int bus, int device, int function)
{
    return readDeviceList().contains({bus, device, function});
}

int CVtdSetup::GetHookStatus(int bus, int device, int function)
{
    VmDrv driver(kHookNode, false);
    if (!driver.IsValid())
        return HOOK_STATUS_NOT_HOOKED;
    // The address is cut to the record's bit widths, so device 35 would be sent as 3. The starting
    // status of -1 matches no driver answer and falls to the default case.
    VtdHookRequest request = {quint8(bus), quint8(device & 0x1F), quint8(function & 7), 0, -1};
    // Only the status word tells: a driver that did not answer leaves -1.
    driver.Ioctl(kVtdHookStatusRequest, &request, sizeof request, 0);
    // The two numberings differ: the driver's 0 (hooked) is returned as 2 and its 2 (installed) as
    // 0. Returning the word unchanged would swap these states.
    switch (request.status) {
    case VTD_DRIVER_HOOKED:
        logStatus(bus, device, function, "HOOK_STATUS_HOOKED");
        return HOOK_STATUS_HOOKED;
    case VTD_DRIVER_NOT_HOOKED:
        logStatus(bus, device, function, "HOOK_STATUS_NOT_HOOKED");
        return HOOK_STATUS_NOT_HOOKED;
    case VTD_DRIVER_INSTALLED:
        logStatus(bus, device, function, "HOOK_STATUS_DRIVER_INSTALLED");
        return HOOK_STATUS_DRIVER_INSTALLED;
    default:
        return HOOK_STATUS_NOT_HOOKED;
    }
}

// rebootNeeded must not be null, as it is written first. A result of 0 covers both a requested
// reboot and an installed driver, so callers tell them apart by the flag.
int CVtdSetup::HookDevice(int bus, int device, int function, bool* rebootNeeded, void*)
{
    *rebootNeeded = false;
    switch (GetHookStatus(bus, device, function)) {
    case HOOK_STATUS_NOT_HOOKED:
        log_release("", kTag, 0, "Device hook failed {%d.%d.%d} (Requesting reboot)", bus, device, function);
        *rebootNeeded = true;
        // The driver takes the devices of the list when it starts.
        addDevPrehook(bus, device, function);
        return 0;
    case HOOK_STATUS_HOOKED:
        log_release("", kTag, 0, "Device already hooked {%d.%d.%d}", bus, device, function);
        return HOOK_STATUS_HOOKED;
    default:
        return 0;
    }
}

int CVtdSetup::UnhookDevice(int, int, int, bool*, void*)
{
    // Leaves *rebootNeeded as the caller set it and the pre-hook list unchanged; delDevPrehook
    // removes an entry.
    return 0;
}
