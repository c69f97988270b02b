#pragma once
// One request on its way through the road: the request as it was read where it came in and the
// connection it came on, and the reply packet made of what its handler answered (P2V::Reply).

#include "platform/agentmodel/PacketRoad.h"

class CNetComputer;

class CBaseXmlParser {
public:
    using Clock = P2V::Reply::Clock;

    // A request without a session gets one of its own, in the computer's version.
    CBaseXmlParser(CNetComputer* computer, const P2V::Incoming& request);

    PACKET_TYPE packetType() const { return m_request.type(); }
    const P2VXML& packetDocument() const { return *m_request.packet; }
    // The connection the request came on: its login gate is set through it.
    const Relocor::IOChannel::LinkRef& connection() const { return m_request.from; }
    const P2V::Incoming& request() const { return m_request; }

    // Makes the reply packet of the answer, stamped with the time now: the request's number and
    // notification, its connection's version, the answer's status, text and module, and its body
    // (the road has set the default body of its type when it names none). An answer without a
    // type leaves no reply.
    void answer(const P2V::Reply& reply);

    bool hasReply() const { return m_answer.type != 0; }
    PACKET_TYPE replyType() const { return m_answer.type; }
    err_status_t replyStatus() const { return toErrStatus(m_answer.status); }
    const QString& replyText() const { return m_answer.text; }
    const QString& replyModule() const { return m_answer.module; }
    const P2VXML& reply() const { return m_reply; }
    // The reply goes out no earlier than this; the clock's epoch: at once.
    Clock::time_point replyHeldUntil() const { return m_answer.heldUntil; }
    // Set: the connection is dropped for this reason once the reply is written.
    const QString& dropAfterReplyReason() const { return m_answer.dropReason; }

private:
    CNetComputer* m_pComputer;
    P2V::Incoming m_request;
    P2V::Reply m_answer;
    P2VXML m_reply;
};
