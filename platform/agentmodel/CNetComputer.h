#pragma once
// A computer reached over the XML command channel: what its accepted client supports, the lists
// the client sent, what it is to its peer, and the channel's services. A request's own documents
// (handshake, authentication, migration session) are read by its handler into its own copies
// (readBodyDocument) and never kept here.

#include "common/SmartPtr.h"
#include "platform/agentmodel/CAuthInfo.h"
#include "platform/agentmodel/CHandShake.h"
#include "platform/agentmodel/CLocalComputer.h"
#include "platform/agentmodel/CRsmMigrationInfo.h"
#include "platform/agentmodel/PeerInfo.h"
#include "platform/agentmodel/Session.h"
#include "platform/communication/ServiceManager.h"

#include <memory>
#include <mutex>
#include <vector>

class P2VXML;

// Reads the document of that element of a request's body into `document`, reset first; false
// when the body lacks it or it does not read (the document then stays reset).
template <class Doc>
bool readBodyDocument(const P2VXML& request, const QString& tag, Doc& document);

class CNetComputer : public CLocalComputer {
    Q_OBJECT
public:
    // Element names of the client's lists in a packet body.
    static const QString kDiskListTag;
    static const QString kVolumeListTag;
    static const QString kSystemListTag;

    explicit CNetComputer(QObject* parent = nullptr);
    ~CNetComputer() override;

    // The session of the one admitted client, the connection whose login was accepted; null while
    // there is none. It is what the migration engine reads of its client, and where the agent's
    // own packets go.
    std::shared_ptr<P2V::Session> clientSession() const;
    void setClientSession(std::shared_ptr<P2V::Session> session);
    // Lets go of the admitted client's session once its connection has ended; one admitted since
    // stays.
    void releaseEndedClientSession();
    // A new connection's session, in this computer's version.
    std::shared_ptr<P2V::Session> newSession(const Relocor::IOChannel::LinkRef& connection) const;
    // What the admitted client supports, as the migration engine reads it; nothing without one.
    CompatibilityInfo peerCompatibility() const;
    // What this computer is to its peer, read by the handshake and the discovery while the
    // agent serves and changed by its creator (the GUI) meanwhile. A copy, const so that changing
    // it instead of calling setPeerInfo does not compile.
    const PeerInfo peerInfo() const;
    void setPeerInfo(const PeerInfo& info);

    // The client's lists in a request's body, kept as received: the disks and volumes of a
    // capture, the systems of a migration (which the Xen source corrects); false when the body
    // lacks the list (it is then cleared).
    bool deserializeDiskList(const P2VXML& request);
    bool deserializeVolumeList(const P2VXML& request);
    bool deserializeSystemList(const P2VXML& request);

    // The channel's services; none in this base.
    virtual SmartPtr<Relocor::IOChannel::Service::Manager> getServiceManager() const;
    // Whether the current client must log in (a handshake accepted on its connection) before it
    // may send more than a handshake or a version probe. Not in this base.
    virtual bool isClientLoginRequired() const;
    // The body of a handshake's reply: the session's handshake, of the client's authentication
    // only what the second stage of a login needs (never a secret), what this computer supports
    // and what it is to its peer.
    std::vector<std::shared_ptr<const CBaseNode>> handshakeReplyBody(const CHandShake& handShake,
                                                                     const CAuthInfo& auth) const;

private:
    bool keepList(const P2VXML& request, const QString& tag, void (CBaseComputer::*setter)(const QString&));

    // Guards the admitted client's session and the peer info; a leaf.
    mutable std::mutex m_peerMutex;
    std::shared_ptr<P2V::Session> m_clientSession;
    PeerInfo m_peerInfo;
};
