#include "platform/agentmodel/fuzz/PacketFuzzInput.h"

#include "platform/agentmodel/CNetComputer.h"
#include "platform/agentmodel/CSysConfig.h"
#include "platform/agentmodel/P2VXML.h"
#include "platform/agentmodel/SysConfigBuilder.h"

#include <cstdlib>

void fuzzPacketInput(const uint8_t* data, size_t size)
{
    // The texts the agent reads off a disk and the kernel beside the packets: as plain lines.
    const QByteArray raw(reinterpret_cast<const char*>(data), int(size));
    SysConfig::OsReleaseName(raw);
    SysConfig::ParseMountInfo(raw);

    const QString text = QString::fromUtf8(raw);
    P2VXML packet;
    if (!packet.loadXML(text))
        return;
    const QString written = packet.xmlDocumentString();
    P2VXML again;
    if (!again.loadXML(written) || again.xmlDocumentString() != written)
        abort();   // what the agent writes must read back unchanged

    CNetComputer computer;
    CHandShake handShake;
    readBodyDocument(packet, QStringLiteral("HandShake"), handShake);
    CAuthInfo auth;
    readBodyDocument(packet, QStringLiteral("AuthInfo"), auth);
    CompatibilityInfo compatibility;
    readBodyDocument(packet, QStringLiteral("CompatibilityInfo"), compatibility);
    CRsmMigrationInfo session;
    readBodyDocument(packet, QStringLiteral("RsmMigrationInfo"), session);
    computer.deserializeDiskList(packet);
    computer.deserializeVolumeList(packet);
    computer.setNumberOfDisksToCapture();
    // The lists as documents: what the migration registries read of them.
    const CDiskList disks = computer.diskList();
    for (int i = 0; i < disks.GetCount(); ++i)
        disks.GetDisk(i)->GetPartitions().GetCount();
    computer.volumeList().selectedLvmVolumes();

    // The agent's description of its computer, as a client reads an answer to 120.
    QDomElement element = packet.bodyElement(QStringLiteral("SysConfig"));
    CSysConfig config;
    if (!element.isNull() && config.readXml(&element, QString(), false) == ZLV_S_OK) {
        for (const CSystem* system : config.m_lstSystem)
            system->GetLayoutByFlags(CSystem::kLayoutRoot);
    }
}
