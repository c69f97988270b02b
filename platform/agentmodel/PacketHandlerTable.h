#pragma once
// Who serves each request of the XML command channel: one handler per packet type. The road
// (P2VCFGXml) looks a request's type up here and hands it to that handler on a packet worker; a
// type without a handler is no request the agent serves. The model fills in its own answers
// first (P2VCFGXml's constructor); the agent's server computer then sets its handlers over them.
//
// Two kinds of handler: a request handler reads its documents from the request into its own
// copies and returns its reply; an operation (abort, Xen source, migration start: requests
// without documents) returns its own error record, which the road turns into its reply. Either
// way the road makes the reply packet and sends it. Operations may
// run side by side (an abort beside a Xen source): none sees another's record.
//
// A reply without a body of its own (a refusal or a failure the road made) carries the default
// body of its type, set here by whoever builds that type's documents.

#include "platform/agentmodel/PacketRoad.h"

#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

// What an operation answers: its status, and for a failure the module and the words.
struct ErrorRecord {
    err_status_t code = Global::ErrorSuccess;
    QString module;
    QString description;
};

class PacketHandlerTable {
public:
    using Request = std::function<P2V::Reply(const P2V::Incoming&)>;
    using Operation = std::function<ErrorRecord(const P2V::Incoming&)>;
    using DefaultBody = std::function<P2V::Reply::Body()>;

    // One of the two is set.
    struct Handler {
        Request request;
        Operation operation;
        explicit operator bool() const { return request || operation; }
    };

    // Set the handler of `type`, replacing the one it had.
    void setRequest(PACKET_TYPE type, Request handler);
    void setOperation(PACKET_TYPE type, Operation handler);
    // The handler of `type`; an empty one when none serves it. Safe from any thread.
    Handler find(PACKET_TYPE type) const;
    // The types that have a handler, in order.
    std::vector<PACKET_TYPE> types() const;

    // The documents of a reply of `replyType` that names none; no documents when none is set.
    void setDefaultBody(PACKET_TYPE replyType, DefaultBody body);
    P2V::Reply::Body defaultBody(PACKET_TYPE replyType) const;

private:
    mutable std::mutex m_mutex;
    std::map<PACKET_TYPE, Handler> m_handlers;
    std::map<PACKET_TYPE, DefaultBody> m_defaultBodies;
};
