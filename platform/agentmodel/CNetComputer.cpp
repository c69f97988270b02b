#include "platform/agentmodel/CNetComputer.h"

#include "platform/agentmodel/P2VCFGXml.h"
#include "platform/agentmodel/P2VXML.h"
#include "platform/agentmodel/PacketTypes.h"

const QString CNetComputer::kDiskListTag = QStringLiteral("DiskList");
const QString CNetComputer::kVolumeListTag = QStringLiteral("VolumeList");
const QString CNetComputer::kSystemListTag = QStringLiteral("SystemList");
const QString CNetComputer::kDocItemsTreeTag = QStringLiteral("DocItemsTree");

namespace {
// Threads that set a text come and go with the worker pool; beyond this many, the texts of
// other threads are forgotten.
constexpr size_t kMaxCfgThreads = 64;
} // namespace

CNetComputer::CNetComputer(QObject* parent) : CLocalComputer(parent) {}

CNetComputer::~CNetComputer()
{
    // Before the computer goes: its requests may still run on the packet workers.
    delete xmlServer();
}

void CNetComputer::setXmlCfgString(const QString& text)
{
    auto doc = std::make_shared<P2VXML>();
    if (!doc->loadXML(text))
        doc.reset();
    std::lock_guard<std::mutex> lock(m_cfgMutex);
    const std::thread::id self = std::this_thread::get_id();
    if (m_cfg.size() >= kMaxCfgThreads && !m_cfg.count(self))
        m_cfg.clear();
    m_cfg[self] = std::make_pair(text, std::shared_ptr<const P2VXML>(std::move(doc)));
}

QString CNetComputer::xmlCfgString() const
{
    std::lock_guard<std::mutex> lock(m_cfgMutex);
    const auto it = m_cfg.find(std::this_thread::get_id());
    return it == m_cfg.end() ? QString() : it->second.first;
}

std::shared_ptr<const P2VXML> CNetComputer::threadCfg() const
{
    std::lock_guard<std::mutex> lock(m_cfgMutex);
    const auto it = m_cfg.find(std::this_thread::get_id());
    return it == m_cfg.end() ? nullptr : it->second.second;
}

template <class Doc>
bool CNetComputer::readDocument(Doc& document, const QString& tag)
{
    const std::shared_ptr<const P2VXML> cfg = threadCfg();
    std::lock_guard<std::recursive_mutex> lock(m_docMutex);
    document = Doc();
    if (!cfg)
        return false;
    QDomElement element = cfg->bodyElement(tag);
    if (element.isNull())
        return false;
    if (document.readXml(&element, QString(), false) != ZLV_S_OK) {
        document = Doc();
        return false;
    }
    return true;
}

bool CNetComputer::deserializeHandShakeInfo()
{
    return readDocument(m_peerHandShake, QStringLiteral("HandShake"));
}

bool CNetComputer::deserializeAuthInfo()
{
    return readDocument(m_peerAuthInfo, QStringLiteral("AuthInfo"));
}

bool CNetComputer::deserializePeerCompatibilityInfo()
{
    return readDocument(m_peerCompatibility, QStringLiteral("CompatibilityInfo"));
}

bool CNetComputer::deserializeRsmMigrationInfo()
{
    return readDocument(m_rsmMigrationInfo, QStringLiteral("RsmMigrationInfo"));
}

bool CNetComputer::keepList(const QString& tag, void (CBaseComputer::*setter)(const QString&))
{
    const std::shared_ptr<const P2VXML> cfg = threadCfg();
    const QString xml = cfg ? cfg->bodyElementText(tag) : QString();
    (this->*setter)(xml);
    return !xml.isEmpty();
}

bool CNetComputer::deserializeDiskList()
{
    return keepList(kDiskListTag, &CBaseComputer::setDiskListXml);
}

bool CNetComputer::deserializeVolumeList()
{
    return keepList(kVolumeListTag, &CBaseComputer::setVolumeListXml);
}

bool CNetComputer::deserializeSystemList()
{
    return keepList(kSystemListTag, &CBaseComputer::setSystemListXml);
}

bool CNetComputer::deserializeDocItemsTree()
{
    return keepList(kDocItemsTreeTag, &CBaseComputer::setDocItemsTreeXml);
}

SmartPtr<Relocor::IOChannel::Service::Manager> CNetComputer::getServiceManager() const
{
    return SmartPtr<Relocor::IOChannel::Service::Manager>();
}

bool CNetComputer::isClientLoginRequired() const
{
    return false;
}

void CNetComputer::fillReplyBody(PACKET_TYPE type, P2VXML& reply)
{
    std::lock_guard<std::recursive_mutex> lock(m_docMutex);
    switch (type) {
    case P2V::PT_HANDSHAKE_REPLY: {
        reply.setBodyDocument(m_peerHandShake);
        // Only what the second stage of a login needs goes back; never the secrets.
        CAuthInfo answer;
        answer.setAuthType(m_peerAuthInfo.getAuthType());
        answer.setUserId(m_peerAuthInfo.getUserId());
        if (!m_peerAuthInfo.getCheckFilePath().isEmpty()) {
            // The check file exchange: the client writes this text into that file.
            answer.setCheckData(m_peerAuthInfo.getCheckData());
            answer.setCheckFilePath(m_peerAuthInfo.getCheckFilePath());
        }
        reply.setBodyDocument(answer);
        reply.setBodyDocument(GetSelfCompatibilityInfo());
        reply.setBodyDocument(m_peerInfo);
        break;
    }
    case P2V::PT_RSM_BEGIN_REPLY:
    case P2V::PT_RSM_RESUME_REPLY:
    case P2V::PT_BLOCK_BEGIN_REPLY:
    case P2V::PT_BLOCK_RESUME_REPLY:
        reply.setBodyDocument(m_rsmMigrationInfo);
        break;
    default:
        break;
    }
}
