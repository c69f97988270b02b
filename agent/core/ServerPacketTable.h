#pragma once
// One row of the agent's packet table (CNetServerComputer::packetTable, ServerPacketTable.cpp):
// what the agent does with a packet type of the XML command channel.

#include "platform/agentmodel/PacketHandlerTable.h"

#include <functional>

class CNetServerComputer;

struct ServerPacket {
    // Where the agent meets the type.
    enum Route {
        Receipt,   // acted on where the text comes in (P2VCFGServer::onNotify), never on a worker
        Worker,    // its handler runs on a packet worker
        Sent,      // the agent's own packet to its client; the client answers it with submit 2
    };
    enum Login { AfterLogin, BeforeLogin };

    using Request = std::function<P2V::Reply(CNetServerComputer&, const P2V::Incoming&)>;
    using Operation = std::function<ErrorRecord(CNetServerComputer&, const P2V::Incoming&)>;
    using DefaultBody = std::function<P2V::Reply::Body(const CNetServerComputer&)>;

    PACKET_TYPE type;
    PACKET_TYPE reply;   // 0: none
    Login login;
    Route route;
    bool interrupts;     // ends other work: runs without waiting for a unit of the semaphore
    // At most one of the two, on a worker.
    Request request;
    Operation operation;
    DefaultBody body;    // of the reply, when the handler names none
};
