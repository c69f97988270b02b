#pragma once
// The XML command channel of a computer. Requests that arrive (through an IncomingScope, which
// only the receiving end opens) run as packet operations of the computer on the packet workers;
// their replies, and every packet the agent makes itself, pass through onPacketNotify on their
// way out. A text handed to request() outside an IncomingScope always goes out: answers as they
// are, requests numbered and remembered until the peer answers them.

#include "platform/agentmodel/BaseP2VCFG.h"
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

    // An empty text makes an agent packet of the arguments for onPacketNotify. A text inside an
    // IncomingScope is a received request for the packet workers; outside, it is sent.
    virtual void request(NOTIFICATION_WORKING notification, PACKET_TYPE type, PACKET_SUBMIT submit,
                         const QString& text, const QHash<QString, QVariant>& params);
    // Emits sNotificationProgress and sends a progress packet to the client.
    void progressNotify(NOTIFICATION_WORKING notification, quint16 operation, quint16 operations, quint64 done,
                        quint64 total);
    // Operations that the computer does not serve itself: recorded as not supported.
    virtual void process(qint64 operation);
    // The types of the requests running on the workers, other than the one `text` answers.
    QList<PACKET_TYPE> runningPacketTypeList(const QString& text) const;
    // The text of a new agent packet, numbered from the agent's own count.
    virtual QString requestPacket(NOTIFICATION_WORKING notification, PACKET_TYPE type, PACKET_SUBMIT submit,
                                  const QHash<QString, QVariant>& params);
    // Tells the client that the agent stops serving it; nothing in this base.
    virtual void requestStop();
    // An agent request of that number still waits for the client's answer.
    bool isRequestPending(quint32 number) const;

public slots:
    // Every outgoing packet passes here: answers are sent, requests handed back to request().
    virtual void onPacketNotify(const QString& qsMessage);
    virtual void onProgressNotify(NOTIFICATION_WORKING notification, quint16 operation, quint16 operations,
                                  quint64 done, quint64 total);

protected:
    // The packets passing on this thread: whether received or outgoing, and the connection.
    class Scope {
    public:
        Scope(const P2VCFGXml* owner, bool incoming, const Relocor::IOChannel::LinkRef& link);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        // The innermost scope of `owner` on this thread; null outside every one.
        static const Scope* current(const P2VCFGXml* owner);
        bool incoming() const { return m_incoming; }
        const Relocor::IOChannel::LinkRef& link() const { return m_link; }

    private:
        const P2VCFGXml* m_owner;
        bool m_incoming;
        Relocor::IOChannel::LinkRef m_link;
        Scope* m_prev;
        static thread_local Scope* t_innermost;
    };
    // Marks texts handed to request() on this thread, while it lives, as received on `from`.
    class IncomingScope : public Scope {
    public:
        IncomingScope(const P2VCFGXml* owner, const Relocor::IOChannel::LinkRef& from) : Scope(owner, true, from) {}
    };

    // Passes an outgoing packet to onPacketNotify; what it sends goes to `to` (the current client
    // when empty). Exceptions are logged, never passed on.
    void emitOutgoing(const QString& text, const Relocor::IOChannel::LinkRef& to);
    // The connection that the packet now passing through onPacketNotify on this thread answers.
    Relocor::IOChannel::LinkRef replyConnection() const;
    // Writes a packet on the XML command service.
    err_status_t sendText(const QString& text, const Relocor::IOChannel::LinkRef& to);
    void onTerminateRunning() override;

private:
    void receive(const QString& text, const Relocor::IOChannel::LinkRef& from);
    void send(const QString& text);
    void runRequest(CBaseXmlParser& parser, const P2V::PacketKind& kind);
    void runProcess(CBaseXmlParser& parser, const P2V::PacketKind& kind);
    bool takePending(quint32 number);

    CNetComputer* const m_pComputer;
    std::atomic<quint32> m_nNextNumber{0};
    mutable std::mutex m_pendingMutex;
    std::deque<quint32> m_pending;
};
