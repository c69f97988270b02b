/*
 * Keeps what a computer knows of its peer over the XML command channel and builds the handshake's
 * reply. The admitted client's session and the peer info share m_peerMutex and are handed out as a
 * shared pointer and a copy, so callers use them without the lock. Lists from a request go to the
 * base computer's setters as text; a request's own documents are read into the caller's object
 * instead.
 */
#include "platform/agentmodel/CNetComputer.h"

#include "platform/agentmodel/P2VCFGXml.h"
#include "platform/agentmodel/P2VXML.h"
#include "platform/agentmodel/PacketTypes.h"

const QString CNetComputer::kDiskListTag = QStringLiteral("DiskList");
const QString CNetComputer::kVolumeListTag = QStringLiteral("VolumeList");
const QString CNetComputer::kSystemListTag = QStringLiteral("SystemList");

CNetComputer::CNetComputer(QObject* parent) : CLocalComputer(parent) {}

// The server's jobs call back into this object, so it is deleted here in the body, while
// m_peerMutex and the session still exist. Virtual calls that those jobs make by now reach this
// class's versions, not a derived one's.
CNetComputer::~CNetComputer()
{
    // Before the computer goes: its requests may still run on the packet workers.
    delete xmlServer();
}

// The reset comes before the search, so a missing element never leaves the caller's old content in
// place.
template <class Doc>
bool readBodyDocument(const P2VXML& request, const QString& tag, Doc& document)
{
    document = Doc();
    QDomElement element = request.bodyElement(tag);
    if (element.isNull())
        return false;
    if (document.readXml(&element, QString(), false) != ZLV_S_OK) {
        // A failed read may have filled some fields already; the second reset removes them.
        document = Doc();
        return false;
    }
    return true;
}

// The template's body is visible in this file only, so each further document type needs a line
// here or its callers do not link.
template bool readBodyDocument(const P2VXML&, const QString&, CHandShake&);
template bool readBodyDocument(const P2VXML&, const QString&, CAuthInfo&);
template bool readBodyDocument(const P2VXML&, const QString&, CompatibilityInfo&);
template bool readBodyDocument(const P2VXML&, const QString&, CRsmMigrationInfo&);

std::shared_ptr<P2V::Session> CNetComputer::clientSession() const
{
    std::lock_guard<std::mutex> lock(m_peerMutex);
    return m_clientSession;
}

void CNetComputer::setClientSession(std::shared_ptr<P2V::Session> session)
{
    std::lock_guard<std::mutex> lock(m_peerMutex);
    m_clientSession = std::move(session);
}

void CNetComputer::releaseEndedClientSession()
{
    // Declared before the lock and so destroyed after it: a last reference swapped in here ends
    // the session with m_peerMutex already free.
    std::shared_ptr<P2V::Session> released;
    std::lock_guard<std::mutex> lock(m_peerMutex);
    if (m_clientSession && m_clientSession->connection().Ended())
        m_clientSession.swap(released);
}

std::shared_ptr<P2V::Session> CNetComputer::newSession(const Relocor::IOChannel::LinkRef& connection) const
{
    return std::make_shared<P2V::Session>(connection, handshakeVersion());
}

CompatibilityInfo CNetComputer::peerCompatibility() const
{
    const std::shared_ptr<P2V::Session> client = clientSession();
    return client ? client->compatibility() : CompatibilityInfo();
}

const PeerInfo CNetComputer::peerInfo() const
{
    std::lock_guard<std::mutex> lock(m_peerMutex);
    return m_peerInfo;
}

void CNetComputer::setPeerInfo(const PeerInfo& info)
{
    std::lock_guard<std::mutex> lock(m_peerMutex);
    m_peerInfo = info;
}

// The setter runs even when the text is empty, which is how a missing list clears the one kept
// before. A body without DiskList thus stores an empty string and returns false.
bool CNetComputer::keepList(const P2VXML& request, const QString& tag, void (CBaseComputer::*setter)(const QString&))
{
    const QString xml = request.bodyElementText(tag);
    (this->*setter)(xml);
    return !xml.isEmpty();
}

bool CNetComputer::deserializeDiskList(const P2VXML& request)
{
    return keepList(request, kDiskListTag, &CBaseComputer::setDiskListXml);
}

bool CNetComputer::deserializeVolumeList(const P2VXML& request)
{
    return keepList(request, kVolumeListTag, &CBaseComputer::setVolumeListXml);
}

bool CNetComputer::deserializeSystemList(const P2VXML& request)
{
    return keepList(request, kSystemListTag, &CBaseComputer::setSystemListXml);
}

std::vector<std::shared_ptr<const CBaseNode>> CNetComputer::handshakeReplyBody(const CHandShake& handShake,
                                                                               const CAuthInfo& auth) const
{
    // Built field by field rather than copied from `auth`: a field added to CAuthInfo stays out of
    // the reply until it is copied here on purpose.
    auto answer = std::make_shared<CAuthInfo>();
    answer->setAuthType(auth.getAuthType());
    answer->setUserId(auth.getUserId());
    if (!auth.getCheckFilePath().isEmpty()) {
        // The check file exchange: the client writes this text into that file.
        answer->setCheckData(auth.getCheckData());
        answer->setCheckFilePath(auth.getCheckFilePath());
    }
    // This agent serves no packet types beyond the base protocol.
    return {std::make_shared<CHandShake>(handShake), answer, std::make_shared<CompatibilityInfo>(),
            std::make_shared<PeerInfo>(peerInfo())};
}

// The null manager makes P2VCFGXml::send return ErrMigrationDisconnected, so a computer that is to
// send packets has to override this.
SmartPtr<Relocor::IOChannel::Service::Manager> CNetComputer::getServiceManager() const
{
    return SmartPtr<Relocor::IOChannel::Service::Manager>();
}

bool CNetComputer::isClientLoginRequired() const
{
    return false;
}
