#include "platform/communication/UdpWhoIsHere.h"

#include "common/Logger.h"

#include <QtEndian>

namespace Relocor {
namespace UDP {
namespace Endpoint {
namespace Plugin {

namespace {

QByteArray u32(quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    return QByteArray(reinterpret_cast<const char*>(&le), sizeof(le));
}

// The UTF-8 form, cut before the sequence that would pass the limit.
QByteArray utf8Within(const QString& text, int limit)
{
    const QByteArray all = text.toUtf8();
    if (all.size() <= limit)
        return all;
    int cut = limit;
    while (cut > 0 && (uchar(all.at(cut)) & 0xC0) == 0x80)
        --cut;
    return all.left(cut);
}

} // namespace

Wire::Datagram WhoIsHere::makeIAm(quint16 type) const
{
    const HostInfo host = m_host->GetHostInfo();
    Wire::Datagram d;
    d.plugin = Wire::PluginWhoIsHere;
    d.type = type;
    d.listen = ListenPair(host);
    const QByteArray name = utf8Within(host.hostName, Wire::kMaxHostName);
    d.items.insert(Wire::ItemHostName, name.isEmpty() ? QByteArrayLiteral("?") : name);
    d.items.insert(Wire::ItemBusy, QByteArray(1, host.busy ? '\1' : '\0'));
    d.items.insert(Wire::ItemModes, u32(host.modes));
    d.items.insert(Wire::ItemProtocolVersion, u32(host.protocolVersion));
    if (host.fingerprint.size() == Wire::kFingerprintSize)
        d.items.insert(Wire::ItemIAmFingerprint, host.fingerprint);
    return d;
}

bool WhoIsHere::SendMyInfo()
{
    return GetService() && GetService()->Broadcast(makeIAm(Wire::MsgIAm));
}

void WhoIsHere::onStarted()
{
    SendMyInfo();
}

void WhoIsHere::onAboutToStop()
{
    Wire::Datagram bye;
    bye.plugin = Wire::PluginWhoIsHere;
    bye.type = Wire::MsgBye;
    bye.listen = ListenPair(m_host->GetHostInfo());
    GetService()->Broadcast(bye);
}

void WhoIsHere::onPacketReceived(const Wire::Datagram& datagram, const SenderInfo& sender)
{
    if (datagram.type != Wire::MsgWhoIsHere)
        return;   // other agents' announcements: not an agent's business
    // Answered to where the question came from only: a reply pair naming another host would make
    // this endpoint send a larger answer to it at anyone's request.
    QHostAddress address;
    quint16 port = 0;
    if (!UDP::Service::GetBackAddr(AddrPair{}, sender.source, address, port)) {
        ZLV_LOG(3, "UdpEndpoint", "Lookup without a usable source address ignored");
        return;
    }
    GetService()->SendTo(makeIAm(Wire::MsgIAmAnswer), address, port);
}

} // namespace Plugin
} // namespace Endpoint
} // namespace UDP
} // namespace Relocor
