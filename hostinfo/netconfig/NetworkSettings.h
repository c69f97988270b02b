#pragma once
// Process-wide settings of the host networking library.

namespace ZlvNet {

// Whether host-only networks get their IPv6 addresses too (initially true).
void setIPv6Enabled(bool enabled);
bool isIPv6Enabled();

} // namespace ZlvNet
