#pragma once
// Process-wide settings of the host networking library.

#include <QString>

namespace ZlvNet {

// Whether host-only networks get their IPv6 addresses too (initially true).
void setIPv6Enabled(bool enabled);
bool isIPv6Enabled();

// The tap switch is kept but not offered on this platform: isTapEnabled always answers false.
void setTapEnabled(bool enabled);
bool isTapEnabled();

// The configuration's system flags ("key=value" pairs), queried by dotted key.
void initSystemFlags(const QString& flags);
unsigned SfGetUINT32(const char* key, unsigned defaultValue);
unsigned long long SfGetUINT64(const char* key, unsigned long long defaultValue);

} // namespace ZlvNet
