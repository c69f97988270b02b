#pragma once
// The agent's end of the XML command channel. Received texts are checked here (login gate, the
// version of their connection's session), a few types are acted on at once and the rest handed to the packet workers;
// outgoing packets raise the server notifications tied to their type and are written to the
// XML command service.

#include "platform/agentmodel/P2VCFGXml.h"
#include "platform/communication/ServiceManager.h"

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

    SmartPtr<Relocor::IOChannel::Service::Base> m_service;
};
