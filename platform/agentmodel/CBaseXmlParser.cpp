#include "platform/agentmodel/CBaseXmlParser.h"

#include "platform/agentmodel/CNetComputer.h"

CBaseXmlParser::CBaseXmlParser(CNetComputer* computer, const P2V::Incoming& request)
    : m_pComputer(computer), m_request(request)
{
}

void CBaseXmlParser::assemblePacket(PACKET_TYPE type)
{
    const P2VXML& request = *m_request.packet;
    P2VXML reply;
    reply.setPacketVersion(QString::number(m_pComputer->handshakeVersion()));
    reply.setPacketType(type);
    reply.setPacketSubmit(PACKET_SUBMIT_ANSWER);
    reply.setNotification(request.notification());
    reply.setPacketNumber(request.packetNumber());
    reply.setErrorCode(m_nReplyStatus);
    reply.setErrorModule(m_sReplyModule);
    reply.setErrorDescription(m_sReplyText);
    reply.setErrorTime(m_dtReplyTime.isValid() ? m_dtReplyTime : QDateTime::currentDateTimeUtc());
    if (!m_bOwnBody)
        m_pComputer->fillReplyBody(type, reply);
    for (const auto& document : m_replyDocuments)
        reply.setBodyDocument(*document);
    m_nReplyType = type;
    m_reply = reply;
}
