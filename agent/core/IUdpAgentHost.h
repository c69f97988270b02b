#pragma once
// What the UDP endpoint and the passcode agent need of the server computer that owns them.

#include "platform/communication/UdpEndpoint.h"

class CPasscodeAuthKey;

namespace Relocor {

class IUdpAgentHost : public UDP::IHost {
public:
    // The network type of the computer's peer information.
    virtual NET_TYPE GetNetType() const = 0;
    // Where a pairing leaves its one-time key.
    virtual CPasscodeAuthKey& GetPasscodeAuthKey() = 0;
};

} // namespace Relocor
