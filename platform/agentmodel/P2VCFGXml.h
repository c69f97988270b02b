#pragma once
// The XML command channel of a computer. A packet that arrives, read once by the receiving end,
// is handed to receive(): answers settle the agent's own requests, requests go to the handler of
// their type in handlers() on the packet workers. Their replies, and every packet the agent makes
// itself, pass through onPacketNotify on their way to the one outbox, send().

#include "platform/agentmodel/BaseP2VCFG.h"
#include "platform/agentmodel/PacketHandlerTable.h"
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

    // The computer becomes the parent, and this its XML server; the table holds the model's own
    // answers (not supported, but the system configuration). A class that overrides the road's
    // ends (onPacketNotify, request) calls terminateRunningPackets in its own
    // destructor: the workers may be inside them until then.
    explicit P2VCFGXml(CNetComputer* computer);
    ~P2VCFGXml() override;

    CNetComputer* computer() const { return m_pComputer; }
    // The handlers of the requests, by packet type.
    PacketHandlerTable& handlers() { return m_handlers; }
    const PacketHandlerTable& handlers() const { return m_handlers; }
    // An entry of `type` without a handler: its reply type and login rule as the protocol has them
    // (PacketTypes.h).
    static PacketHandlerTable::Entry emptyEntry(PACKET_TYPE type);

    // Runs a request through the handler of its type as a packet worker does, leaving the reply
    // (if any) in the parser: an operation holds a unit of the semaphore (but abort and migration
    // start), and a handler that throws is answered with a failure.
    void serve(CBaseXmlParser& parser);

    // A received packet: an answer settles the agent's request of its number; a request is queued
    // for the packet workers.
    virtual void receive(const P2V::Incoming& incoming);
    // Makes an agent packet of the arguments for onPacketNotify, to the current client, in the
    // version of the admitted client's session.
    virtual void request(NOTIFICATION_WORKING notification, PACKET_TYPE type, PACKET_SUBMIT submit,
                         const QHash<QString, QVariant>& params);
    // Answers a request whose work ended outside its handler: an answer of the arguments with the
    // request's number, for onPacketNotify, to the request's connection in its version.
    void answer(const P2V::Incoming& question, NOTIFICATION_WORKING notification, PACKET_TYPE type,
                const QHash<QString, QVariant>& params);
    // Makes an agent packet that says a failure, its code and words in the packet's error, for
    // onPacketNotify, to the current client, in its version.
    void report(NOTIFICATION_WORKING notification, PACKET_TYPE type, err_status_t code, const QString& description);
    // Emits sNotificationProgress and sends a progress packet to the client.
    void progressNotify(NOTIFICATION_WORKING notification, quint16 operation, quint16 operations, quint64 done,
                        quint64 total);
    // The types of the requests running on the workers, other than the one numbered `except`.
    QList<PACKET_TYPE> runningPacketTypeList(quint32 except) const;
    // A new agent packet in `version`, numbered from the agent's own count.
    P2VXML requestPacket(NOTIFICATION_WORKING notification, PACKET_TYPE type, PACKET_SUBMIT submit,
                         const QHash<QString, QVariant>& params, quint32 version);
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
    // The version of the admitted client's session, or the handshake's.
    quint32 clientVersion() const;
    void addModelHandlers();
    // The reply of a request on its connection; then the drop the request's handler asked for.
    void sendReply(const CBaseXmlParser& parser);
    P2V::Reply runOperation(const P2V::Incoming& request, const PacketHandlerTable::Entry& entry);
    bool takePending(quint32 number);

    CNetComputer* const m_pComputer;
    PacketHandlerTable m_handlers;
    std::atomic<quint32> m_nNextNumber{0};
    mutable std::mutex m_pendingMutex;
    std::deque<quint32> m_pending;
};
