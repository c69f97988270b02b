/*
 * Holds the library's process-wide switches and its table of system flags. The switches are
 * independent atomics, while one mutex covers the flag table both when it is filled from text and
 * when a key is looked up.
 */
#include "hostinfo/netconfig/NetworkSettings.h"

#include "platform/sysutils/SystemFlags.h"

#include <atomic>
#include <mutex>

namespace {

// Relaxed ordering is enough for the switches, since no other data is published through them.
std::atomic<bool> g_ipv6Enabled{true};
std::atomic<bool> g_tapEnabled{false};

std::mutex g_flagsMutex;
SfLocalState g_flags;

} // namespace

void ZlvNet::setIPv6Enabled(bool enabled)
{
    g_ipv6Enabled.store(enabled, std::memory_order_relaxed);
}

bool ZlvNet::isIPv6Enabled()
{
    return g_ipv6Enabled.load(std::memory_order_relaxed);
}

void ZlvNet::setTapEnabled(bool enabled)
{
    g_tapEnabled.store(enabled, std::memory_order_relaxed);
}

bool ZlvNet::isTapEnabled()
{
    return false;
}

void ZlvNet::initSystemFlags(const QString& flags)
{
    // The byte count of the UTF-8 text: a count of characters would cut off non-ASCII flags.
    const QByteArray utf8 = flags.toUtf8();
    // The table is rewritten in place, so lookups have to wait here; the UTF-8 conversion works on
    // a local value and stays outside the lock.
    std::lock_guard<std::mutex> lock(g_flagsMutex);
    SfInitLocal(&g_flags, utf8.constData(), unsigned(utf8.size()));
}

unsigned ZlvNet::SfGetUINT32(const char* key, unsigned defaultValue)
{
    std::lock_guard<std::mutex> lock(g_flagsMutex);
    return SfGetUINT32Local(&g_flags, key, defaultValue);
}

unsigned long long ZlvNet::SfGetUINT64(const char* key, unsigned long long defaultValue)
{
    std::lock_guard<std::mutex> lock(g_flagsMutex);
    return SfGetUINT64Local(&g_flags, key, defaultValue);
}
