#include "hostinfo/netconfig/NetworkSettings.h"

#include <atomic>

namespace {

std::atomic<bool> g_ipv6Enabled{true};

} // namespace

void ZlvNet::setIPv6Enabled(bool enabled)
{
    g_ipv6Enabled.store(enabled, std::memory_order_relaxed);
}

bool ZlvNet::isIPv6Enabled()
{
    return g_ipv6Enabled.load(std::memory_order_relaxed);
}
