#pragma once
// The agent's end of the XML command channel. Received texts are checked here (login gate, the
// version of their connection's session), a few types are acted on at once and the rest handed to the packet workers;
// outgoing packets raise the server notifications tied to their type and are written to the
// XML command service.

#include "platform/agentmodel/P2VCFGXml.h"
#include "platform/communication/PreLoginLineLog.h"
#include "platform/communication/ServiceManager.h"

#include <QTimer>

class P2VCFGServer : public P2VCFGXml {
    Q_OBJECT
public:
    explicit P2VCFGServer(CNetComputer* computer);
    ~P2VCFGServer() override;

    // Sends the client the stop packet.
    void requestStop() override;

    void onPacketNotify(const P2V::Outgoing& outgoing) override;

public slots:
    // One received text, from the connection `from`: the one place where a packet is read.
    void onNotify(const QString& qsMessage,
                  const Relocor::IOChannel::LinkRef& from = Relocor::IOChannel::LinkRef());

private:
    // The session of the connection a text came on.
    std::shared_ptr<P2V::Session> sessionOf(const Relocor::IOChannel::LinkRef& from) const;
    // What decides whether a line about `link` goes to the log: nothing once it logged in (or where
    // no login is asked for), else a few a minute per source. Any thread.
    PeerLineGate linesAbout(const Relocor::IOChannel::LinkRef& link) const;
    // A text of the peer as one bounded log field.
    QByteArray peerField(const QString& text, const Relocor::IOChannel::LinkRef& link, int loggedInMax) const;

    SmartPtr<Relocor::IOChannel::Service::Base> m_service;
    QTimer m_summaries;
};
