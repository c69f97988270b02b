#pragma once
// One connection's session with the agent: what that connection said, kept for as long as it
// stands. The agent makes it when it accepts the connection (the link holds it), and every request
// of the connection carries it (P2V::Incoming::session): the protocol version the connection
// speaks, the handshake accepted on it, what it selected for a disk capture and its cancellation.
// What one connection says reaches no other's session; the server computer keeps only what is true
// of the host and reads its one admitted client's session (CNetComputer::clientSession).
//
// Safe from any thread; its mutex is a leaf.

#include "platform/agentmodel/CHandShake.h"
#include "platform/agentmodel/CompatibilityInfo.h"
#include "platform/communication/Link.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace P2V {

class Session : public Relocor::IOChannel::LinkSession {
public:
    // The session of `connection` (empty for a request handed in without one), speaking `version`.
    Session(const Relocor::IOChannel::LinkRef& connection, quint32 version)
        : m_connection(connection), m_version(version)
    {
    }

    const Relocor::IOChannel::LinkRef& connection() const { return m_connection; }

    // The protocol version the connection speaks, which its replies carry: the agent's own until
    // its handshake announces another that the agent serves.
    quint32 version() const { return m_version; }
    void setVersion(quint32 version) { m_version = version; }

    // The handshake last accepted on this connection (with its session identifier) and what its
    // client supports; none before. Whether the connection is logged in now is its login gate
    // (LinkRef::IsAuthenticated), which a later refusal shuts and which leaves these.
    bool hasAcceptedHandShake() const;
    void setAccepted(const CHandShake& handShake, const CompatibilityInfo& compatibility);
    CHandShake acceptedHandShake() const;
    CompatibilityInfo compatibility() const;

    // What the connection selected for a disk capture, its last capture request's lists as it sent
    // them (XML of one element each; empty when the request had none).
    struct CaptureSelection {
        QString disks;
        QString volumes;
    };
    CaptureSelection captureSelection() const;
    void setCaptureSelection(const CaptureSelection& selection);

    // The connection's cancellation: each abort it sends counts one. Work that the connection
    // asked for notes the count as it starts, and is cancelled once the count has grown.
    quint64 cancellations() const { return m_cancellations; }
    void cancel() { ++m_cancellations; }

private:
    const Relocor::IOChannel::LinkRef m_connection;
    std::atomic<quint32> m_version;
    std::atomic<quint64> m_cancellations{0};

    mutable std::mutex m_mutex;
    bool m_accepted = false;
    CHandShake m_handShake;
    CompatibilityInfo m_compatibility;
    CaptureSelection m_capture;
};

} // namespace P2V
