#include "platform/agentmodel/fuzz/PacketFuzzInput.h"

#include "platform/agentmodel/CNetComputer.h"
#include "platform/agentmodel/P2VXML.h"

#include <cstdlib>

void fuzzPacketInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    P2VXML packet;
    if (!packet.loadXML(text))
        return;
    const QString written = packet.xmlDocumentString();
    P2VXML again;
    if (!again.loadXML(written) || again.xmlDocumentString() != written)
        abort();   // what the agent writes must read back unchanged

    CNetComputer computer;
    computer.setXmlCfgString(text);
    computer.deserializeHandShakeInfo();
    computer.deserializeAuthInfo();
    computer.deserializePeerCompatibilityInfo();
    computer.deserializeRsmMigrationInfo();
    computer.deserializeDiskList();
    computer.deserializeVolumeList();
    computer.setNumberOfDisksToCapture();
    // The lists as documents: what the migration registries read of them.
    const CDiskList disks = computer.diskList();
    for (int i = 0; i < disks.GetCount(); ++i)
        disks.GetDisk(i)->GetPartitions().GetCount();
    computer.volumeList().selectedLvmVolumes();
}
