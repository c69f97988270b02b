/*
 * Feeds arbitrary bytes to the PCI device scan through scripted driver answers, and aborts when
 * the scan reports more devices than the bytes can hold.
 */
#include "hostinfo/fuzz/HostInfoFuzzInputs.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "common/QtMessageLog.h"
#include "hostinfo/CDspHostInfo.h"
#include "hostinfo/VmDrv.h"
#include "testsupport/ScriptedDevicePort.h"

#include <stdlib.h>
#include <string.h>

void fuzzPciListInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (installQtMessageLog(), log_set_file("/dev", "null"), true);
    (void)quiet;
    ScriptedDevicePort port;
    port.onOpen("/dev/zlv_hypervisor", [](int) { return 0; });
    port.onRequest(HOST_IOCTL_VTD_STATUS, [](int, void* buffer) {
        *static_cast<qint32*>(buffer) = 1;
        return 0;
    });
    port.onRequest(HOST_IOCTL_VM_MAIN_REQUEST, [&](int, void* buffer) {
        auto* request = static_cast<VmMainRequest*>(buffer);
        // Copies no more than the buffer offered, while `length` below gives the full size, so the
        // reader can tell how much room it needs.
        memcpy(request->buffer, data, std::min<size_t>(size, request->word1));
        request->length = quint32(size);
        request->status = size > request->word1 ? kVmStatusBufferTooSmall : 0;
        return 0;
    });
    CDspHostInfo::resetProcessCaches();
    CDspHostInfo info;
    info.setRefreshFlags(1);
    info.updateData(HIS_PCI_DEVICES);
    // An entry takes 20 bytes: 59 bytes allow two devices, 19 none.
    if (size_t(info.getHostHardwareInfo()->genericPciDevices().size()) > size / 20)
        abort();
}
