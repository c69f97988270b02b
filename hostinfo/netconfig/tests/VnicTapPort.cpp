/*
 * Turns the scripted port's plug and unplug requests into real kernel interfaces: the constructor
 * registers the handlers, and both end in setTap.
 */
#include "hostinfo/netconfig/tests/VnicTapPort.h"

#include "hostinfo/netconfig/VirtualAdapters.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int setTap(int number, bool persistent)
{
    ifreq request;
    memset(&request, 0, sizeof(request));
    snprintf(request.ifr_name, sizeof(request.ifr_name), "vnic%d", number);
    // TUNSETIFF alone would attach to an existing tap on plug, or create a missing one on unplug,
    // and report success in both cases.
    if ((if_nametoindex(request.ifr_name) != 0) == persistent)
        return ScriptedDevicePort::fail(persistent ? EEXIST : ENODEV);
    const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0)
        return -1;
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    // A tap vanishes when its descriptor closes unless it is persistent, so turning persistence
    // off and closing is what removes it.
    int rc = ::ioctl(tun, TUNSETIFF, &request);
    if (rc == 0)
        rc = ::ioctl(tun, TUNSETPERSIST, persistent ? 1 : 0);
    // close() may change errno, which the caller reads after a failure.
    const int saved = errno;
    ::close(tun);
    errno = saved;
    return rc;
}

} // namespace

VnicTapPort::VnicTapPort()
{
    onOpen(ZlvNet::kVnicControlDevice, [](int) { return 0; });
    onRequest(ZlvNet::kVnicPlugRequest, [](int, void* buffer) { return setTap(*static_cast<int*>(buffer), true); });
    onRequest(ZlvNet::kVnicUnplugRequest,
              [](int, void* buffer) { return setTap(*static_cast<int*>(buffer), false); });
}
