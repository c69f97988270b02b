#pragma once
// Events posted to a computer for work that must run on the computer's own thread (its
// customEvent): the disk capture's acceptor is opened and closed there. Each number has one
// producer, named beside it.

#include "platform/agentmodel/PacketRoad.h"

#include <QEvent>

enum class ComputerEvent : int {
    // Posted by the XML command channel (P2VCFGXml) for a client's capture request (34): open the
    // disk-clone acceptor for the request's disks and answer the request with its port.
    CaptureStart = 8192,
    // Posted by the agent's XML command server (P2VCFGServer) for a clone stop packet (36): close
    // the disk-clone acceptor.
    CaptureStop = 8194,
};

constexpr QEvent::Type eventType(ComputerEvent event)
{
    return QEvent::Type(int(event));
}

// The capture request behind a CaptureStart event: the disks and volumes it names, and the
// connection and number its answer goes to.
class CaptureStartEvent : public QEvent {
public:
    explicit CaptureStartEvent(P2V::Incoming request)
        : QEvent(eventType(ComputerEvent::CaptureStart)), m_request(std::move(request))
    {
    }
    const P2V::Incoming& request() const { return m_request; }

private:
    P2V::Incoming m_request;
};
