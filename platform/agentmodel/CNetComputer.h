#pragma once
// A computer reached over the XML command channel: the documents its peer sent (handshake,
// authentication, compatibility, migration session), read from the requests that carry them, and
// the channel's services.

#include "common/SmartPtr.h"
#include "platform/agentmodel/CAuthInfo.h"
#include "platform/agentmodel/CHandShake.h"
#include "platform/agentmodel/CLocalComputer.h"
#include "platform/agentmodel/CRsmMigrationInfo.h"
#include "platform/agentmodel/PeerInfo.h"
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
    static const QString kDocItemsTreeTag;

    explicit CNetComputer(QObject* parent = nullptr);
    ~CNetComputer() override;

    // The documents below are read and changed under this lock; an operation that reads one
    // and then acts on it holds the lock across both.
    std::recursive_mutex& documentsMutex() const { return m_docMutex; }
    CHandShake& peerHandShake() { return m_peerHandShake; }
    CAuthInfo& peerAuthInfo() { return m_peerAuthInfo; }
    CompatibilityInfo& peerCompatibilityInfo() { return m_peerCompatibility; }
    CRsmMigrationInfo& rsmMigrationInfo() { return m_rsmMigrationInfo; }
    // What this computer is to its peer.
    PeerInfo& peerInfo() { return m_peerInfo; }
    const PeerInfo& peerInfo() const { return m_peerInfo; }

    // Each reads its document from a request's body: the document is reset and then filled from
    // the body; false when the body lacks it (the document then stays reset).
    bool deserializeHandShakeInfo(const P2VXML& request);
    bool deserializeAuthInfo(const P2VXML& request);
    bool deserializePeerCompatibilityInfo(const P2VXML& request);
    bool deserializeRsmMigrationInfo(const P2VXML& request);
    // The client's lists, kept as received for the migration engine.
    bool deserializeDiskList(const P2VXML& request);
    bool deserializeVolumeList(const P2VXML& request);
    bool deserializeSystemList(const P2VXML& request);
    bool deserializeDocItemsTree(const P2VXML& request);

    // The channel's services; none in this base.
    virtual SmartPtr<Relocor::IOChannel::Service::Manager> getServiceManager() const;
    // Whether the current client must log in (a handshake accepted on its connection) before it
    // may send more than a handshake or a version probe. Not in this base.
    virtual bool isClientLoginRequired() const;
    // Writes the documents that go with a reply of `type` into its body.
    virtual void fillReplyBody(PACKET_TYPE type, P2VXML& reply);
    // The body of a handshake's reply: the session's handshake, of the client's authentication
    // only what the second stage of a login needs (never a secret), what this computer supports
    // and what it is to its peer.
    std::vector<std::shared_ptr<const CBaseNode>> handshakeReplyBody(const CHandShake& handShake,
                                                                     const CAuthInfo& auth) const;

private:
    template <class Doc>
    bool readDocument(Doc& document, const P2VXML& request, const QString& tag);
    bool keepList(const P2VXML& request, const QString& tag, void (CBaseComputer::*setter)(const QString&));

    mutable std::recursive_mutex m_docMutex;
    CHandShake m_peerHandShake;
    CAuthInfo m_peerAuthInfo;
    CompatibilityInfo m_peerCompatibility;
    CRsmMigrationInfo m_rsmMigrationInfo;
    PeerInfo m_peerInfo;
};
