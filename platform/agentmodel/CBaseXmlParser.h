#pragma once
// One request on its way through a packet operation: the request as it was read where it came in
// and the connection it came on, the reply status, time, text and module that the operation
// writes, and the reply packet that assemblePacket builds from them.

#include "platform/agentmodel/PacketRoad.h"

#include <chrono>
#include <memory>
#include <vector>

class CNetComputer;

class CBaseXmlParser {
public:
    CBaseXmlParser(CNetComputer* computer, const P2V::Incoming& request);

    PACKET_TYPE packetType() const { return m_request.type(); }
    const P2VXML& packetDocument() const { return *m_request.packet; }
    // The connection the request came on: its login gate is set through it.
    const Relocor::IOChannel::LinkRef& connection() const { return m_request.from; }
    const P2V::Incoming& request() const { return m_request; }
    CNetComputer* computer() const { return m_pComputer; }

    err_status_t replyStatus() const { return m_nReplyStatus; }
    void setReplyStatus(err_status_t status) { m_nReplyStatus = status; }
    QDateTime replyTime() const { return m_dtReplyTime; }
    void setReplyTime(const QDateTime& time) { m_dtReplyTime = time; }
    // Goes out as the error description.
    QString replyText() const { return m_sReplyText; }
    void setReplyText(const QString& text) { m_sReplyText = text; }
    QString replyModule() const { return m_sReplyModule; }
    void setReplyModule(const QString& module) { m_sReplyModule = module; }

    // Builds the reply of `type`: the request's number and notification, the computer's version,
    // the reply fields and the documents the computer puts into a reply of that type.
    void assemblePacket(PACKET_TYPE type);
    // The reply of `type` with `status`, stamped with the time now.
    void answer(err_status_t status, PACKET_TYPE type)
    {
        setReplyTime(QDateTime::currentDateTimeUtc());
        setReplyStatus(status);
        assemblePacket(type);
    }
    // A document of the operation's own that goes into the reply's body after the computer's.
    void addReplyDocument(std::shared_ptr<const CBaseNode> document) { m_replyDocuments.push_back(std::move(document)); }
    // The reply's body is these documents alone, none of the computer's: the reply of a handler
    // that built it from what it read and decided.
    void setReplyBody(std::vector<std::shared_ptr<const CBaseNode>> documents)
    {
        m_replyDocuments = std::move(documents);
        m_bOwnBody = true;
    }
    bool hasReply() const { return m_nReplyType != 0; }
    PACKET_TYPE replyType() const { return m_nReplyType; }
    const P2VXML& reply() const { return m_reply; }

    using Clock = std::chrono::steady_clock;
    // The reply goes out no earlier than `when` (the cost of a refusal); no thread waits for it
    // meanwhile. The clock's epoch, the default: at once.
    void holdReply(Clock::time_point when) { m_replyAt = when; }
    Clock::time_point replyHeldUntil() const { return m_replyAt; }
    // The connection is dropped for `reason` once the reply is written.
    void dropAfterReply(const QString& reason) { m_dropReason = reason; }
    const QString& dropAfterReplyReason() const { return m_dropReason; }

private:
    CNetComputer* m_pComputer;
    P2V::Incoming m_request;
    err_status_t m_nReplyStatus = Global::ErrorSuccess;
    QDateTime m_dtReplyTime;
    QString m_sReplyText;
    QString m_sReplyModule;
    PACKET_TYPE m_nReplyType = 0;
    P2VXML m_reply;
    std::vector<std::shared_ptr<const CBaseNode>> m_replyDocuments;
    bool m_bOwnBody = false;
    Clock::time_point m_replyAt{};
    QString m_dropReason;
};
