#include "platform/agentmodel/CBaseXmlParser.h"

#include "platform/agentmodel/CNetComputer.h"

CBaseXmlParser::CBaseXmlParser(CNetComputer* computer, const QString& text, const P2VXML& packet,
                               const Relocor::IOChannel::LinkRef& connection)
    : m_pComputer(computer), m_sText(text), m_packet(packet), m_connection(connection)
{
}

void CBaseXmlParser::assemblePacket(PACKET_TYPE type)
{
    P2VXML reply;
    reply.setPacketVersion(QString::number(m_pComputer->handshakeVersion()));
    reply.setPacketType(type);
    reply.setPacketSubmit(PACKET_SUBMIT_ANSWER);
    reply.setNotification(m_packet.notification());
    reply.setPacketNumber(m_packet.packetNumber());
    reply.setErrorCode(m_nReplyStatus);
    reply.setErrorModule(m_sReplyModule);
    reply.setErrorDescription(m_sReplyText);
    reply.setErrorTime(m_dtReplyTime.isValid() ? m_dtReplyTime : QDateTime::currentDateTimeUtc());
    m_pComputer->fillReplyBody(type, reply);
    for (const auto& document : m_replyDocuments)
        reply.setBodyDocument(*document);
    m_nReplyType = type;
    m_sReply = reply.xmlDocumentString();
}
