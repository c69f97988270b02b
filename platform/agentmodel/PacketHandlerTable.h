#pragma once
// What the road needs of each packet type of the XML command channel: the type of its reply,
// whether a connection may send it before its login, whether it interrupts other work, who serves
// it and the default body of its reply. The road (P2VCFGXml) looks a request's type up here and
// hands it to its handler on a packet worker; a type without a handler is no request the agent
// serves on a worker (handled where it comes in, or ignored). The model fills in its own answers
// first (P2VCFGXml's constructor); the agent's server computer then sets every type it knows over
// them, from its one table (agent/core/ServerPacketTable.cpp).
//
// Two kinds of handler: a request handler reads its documents from the request into its own
// copies and returns its reply; an operation (abort, Xen source, migration start: requests
// without documents) returns its own error record, which the road turns into its reply. Either
// way the road makes the reply packet and sends it. Operations may run side by side (an abort
// beside a Xen source): none sees another's record.
//
// A reply without a body of its own (a refusal or a failure the road made) carries the default
// body of its request's entry.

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

    struct Entry {
        PACKET_TYPE reply = 0;       // the type of its reply; 0: none
        bool beforeLogin = false;    // a connection may send it before its login
        bool interrupts = false;     // ends other work: runs at once, without a unit of the semaphore
        // At most one of the two; neither: no worker serves it.
        Request request;
        Operation operation;
        DefaultBody body;            // of its reply; none: no documents
        // A worker serves it.
        explicit operator bool() const { return request || operation; }
    };

    // The entry of `type`, replacing the one it had.
    void set(PACKET_TYPE type, Entry entry);
    // No entry is left.
    void clear();
    // The handler of `type`, the rest of its entry kept (a new entry: the protocol's reply type and
    // login rule, PacketTypes.h).
    void setRequest(PACKET_TYPE type, Request handler);
    void setOperation(PACKET_TYPE type, Operation handler);
    // The entry of `type`; an empty one when it has none. Safe from any thread.
    Entry find(PACKET_TYPE type) const;
    // The types that have a handler, in order.
    std::vector<PACKET_TYPE> types() const;
    // The default body of a reply to `request`, the rest of its entry kept; no documents when its
    // entry names none. Built without the table's lock (a builder may take locks of its own).
    void setDefaultBody(PACKET_TYPE request, DefaultBody body);
    P2V::Reply::Body defaultBody(PACKET_TYPE request) const;

private:
    Entry& entryOf(PACKET_TYPE type);

    mutable std::mutex m_mutex;
    std::map<PACKET_TYPE, Entry> m_entries;
};
