/*
 * Pairs a request with its session and builds the reply packet from what the handler answered.
 */
#include "platform/agentmodel/CBaseXmlParser.h"

#include "platform/agentmodel/CNetComputer.h"

CBaseXmlParser::CBaseXmlParser(CNetComputer* computer, const P2V::Incoming& request)
    : m_pComputer(computer), m_request(request)
{
    // answer() reads the version from the session without a check, so there has to be one from
    // here on.
    if (!m_request.session)
        m_request.session = std::make_shared<P2V::Session>(m_request.from, m_pComputer->handshakeVersion());
}

void CBaseXmlParser::answer(const P2V::Reply& reply)
{
    m_answer = reply;
    // The packet of an earlier call is cleared too, so reply() holds nothing that hasReply()
    // denies.
    if (!reply.type) {
        m_reply = P2VXML();
        return;
    }
    const P2VXML& request = *m_request.packet;
    P2VXML packet;
    packet.setPacketVersion(QString::number(m_request.session->version()));
    packet.setPacketType(reply.type);
    packet.setPacketSubmit(PACKET_SUBMIT_ANSWER);
    packet.setNotification(request.notification());
    packet.setPacketNumber(request.packetNumber());
    packet.setErrorCode(toErrStatus(reply.status));
    packet.setErrorModule(reply.module);
    packet.setErrorDescription(reply.text);
    packet.setErrorTime(QDateTime::currentDateTimeUtc());
    if (reply.body) {
        for (const auto& document : *reply.body)
            packet.setBodyDocument(*document);
    }
    m_reply = std::move(packet);
}
