#pragma once
// The XML command channel of a computer. A packet that arrives, read once by the receiving end,
// is handed to receive(): answers settle the agent's own requests, requests run as packet
// operations of the computer on the packet workers. Their replies, and every packet the agent
// makes itself, pass through onPacketNotify on their way to the one outbox, send().

#include "platform/agentmodel/BaseP2VCFG.h"
#include "platform/agentmodel/PacketRoad.h"
#include "platform/agentmodel/PacketTypes.h"

#include <QHash>
#include <QList>
#include <QVariant>

#include <deque>

class CBaseXmlParser;
class CNetComputer;

class P2VCFGXml : public BaseP2VCFG {
    Q_OBJECT
public:
    static constexpr int kMaxPendingRequests = 256;

    // The computer becomes the parent, and this its XML server. A class that overrides the
    // packet operations' ends (onPacketNotify, request) calls terminateRunningPackets in its own
    // destructor: the workers may be inside them until then.
    explicit P2VCFGXml(CNetComputer* computer);
    ~P2VCFGXml() override;

    CNetComputer* computer() const { return m_pComputer; }

    // A received packet: an answer settles the agent's request of its number; a request is queued
    // for the packet workers.
    virtual void receive(const P2V::Incoming& incoming);
    // Makes an agent packet of the arguments for onPacketNotify, to the current client.
    virtual void request(NOTIFICATION_WORKING notification, PACKET_TYPE type, PACKET_SUBMIT submit,
                         const QHash<QString, QVariant>& params);
    // Emits sNotificationProgress and sends a progress packet to the client.
    void progressNotify(NOTIFICATION_WORKING notification, quint16 operation, quint16 operations, quint64 done,
                        quint64 total);
    // Operations that the computer does not serve itself: recorded as not supported.
    virtual void process(qint64 operation);
    // The types of the requests running on the workers, other than the one numbered `except`.
    QList<PACKET_TYPE> runningPacketTypeList(quint32 except) const;
    // A new agent packet, numbered from the agent's own count.
    P2VXML requestPacket(NOTIFICATION_WORKING notification, PACKET_TYPE type, PACKET_SUBMIT submit,
                         const QHash<QString, QVariant>& params);
    // Tells the client that the agent stops serving it; nothing in this base.
    virtual void requestStop();
    // An agent request of that number still waits for the client's answer.
    bool isRequestPending(quint32 number) const;

    // Every outgoing packet passes here on its way to send().
    virtual void onPacketNotify(const P2V::Outgoing& outgoing);

public slots:
    virtual void onProgressNotify(NOTIFICATION_WORKING notification, quint16 operation, quint16 operations,
                                  quint64 done, quint64 total);

protected:
    // Passes an outgoing packet to onPacketNotify. Exceptions are logged, never passed on.
    void emitOutgoing(const P2V::Outgoing& outgoing);
    // The outbox: writes the packet on the XML command service once; a request is remembered
    // until the peer answers it.
    err_status_t send(const P2V::Outgoing& outgoing);
    void onTerminateRunning() override;

private:
    void runRequest(CBaseXmlParser& parser, const P2V::PacketKind& kind);
    void runProcess(CBaseXmlParser& parser, const P2V::PacketKind& kind);
    bool takePending(quint32 number);

    CNetComputer* const m_pComputer;
    std::atomic<quint32> m_nNextNumber{0};
    mutable std::mutex m_pendingMutex;
    std::deque<quint32> m_pending;
};
