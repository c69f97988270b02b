#pragma once
// A packet of the XML command channel on its way through the agent: read once where it comes in,
// written once where it goes out. Every stage between takes these, never the text.

#include "common/AgentStatus.h"
#include "platform/agentmodel/P2VXML.h"
#include "platform/agentmodel/Session.h"
#include "platform/communication/Link.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace P2V {

// A received packet, the connection it came on and that connection's session; the packet is
// shared, read-only, by the stages that handle it.
struct Incoming {
    std::shared_ptr<const P2VXML> packet;
    Relocor::IOChannel::LinkRef from;
    // Never null once the request is on the road (CBaseXmlParser gives one to a request handed in
    // without it).
    std::shared_ptr<Session> session;

    PACKET_TYPE type() const { return packet->packetType(); }
    quint32 number() const { return packet->packetNumber(); }
};

// What a request's handler answers; the road makes the reply packet of it and sends it. Without a
// type the request is answered elsewhere or not at all.
struct Reply {
    using Clock = std::chrono::steady_clock;
    using Body = std::vector<std::shared_ptr<const CBaseNode>>;

    Reply() = default;
    Reply(PACKET_TYPE replyType, AgentStatus replyStatus) : type(replyType), status(replyStatus) {}
    template <typename Named, typename = std::enable_if_t<IsNamedStatus<Named>::value>>
    Reply(PACKET_TYPE replyType, Named replyStatus) : type(replyType), status(agentStatus(replyStatus))
    {
    }

    // The body is these documents alone, none of the computer's.
    Reply& withBody(Body documents)
    {
        body = std::move(documents);
        return *this;
    }
    Reply& withText(const QString& words)
    {
        text = words;
        return *this;
    }
    // Goes out no earlier than `when` (the cost of a refusal); no thread waits for it meanwhile.
    void holdReply(Clock::time_point when) { heldUntil = when; }
    // The connection is dropped for `reason` once the reply is written.
    void dropAfterReply(const QString& reason) { dropReason = reason; }

    PACKET_TYPE type = 0;
    AgentStatus status = AgentStatus::Success;
    QString text;     // the error description
    QString module;   // the error module
    // Unset: the default body of its request's type (PacketHandlerTable::setDefaultBody).
    std::optional<Body> body;
    Clock::time_point heldUntil{};
    QString dropReason;
};

// A packet on its way out, to `to`: the current client when empty.
struct Outgoing {
    P2VXML packet;
    Relocor::IOChannel::LinkRef to;
};

} // namespace P2V
