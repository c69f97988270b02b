#pragma once
// A packet of the XML command channel on its way through the agent: read once where it comes in,
// written once where it goes out. Every stage between takes these, never the text.

#include "platform/agentmodel/P2VXML.h"
#include "platform/communication/Link.h"

#include <memory>

namespace P2V {

// A received packet and the connection it came on; the packet is shared, read-only, by the stages
// that handle it.
struct Incoming {
    std::shared_ptr<const P2VXML> packet;
    Relocor::IOChannel::LinkRef from;

    PACKET_TYPE type() const { return packet->packetType(); }
    quint32 number() const { return packet->packetNumber(); }
};

// A packet on its way out, to `to`: the current client when empty.
struct Outgoing {
    P2VXML packet;
    Relocor::IOChannel::LinkRef to;
};

} // namespace P2V
