/*
 * Carries network settings from an older sectioned settings file into a CZolvaneNetworkConfig.
 * Sections named "tcp" or "udp" hold port forwarding rules, and the others are read in pairs, the
 * host-only network first and the shared one after it. The work is done on a copy of the
 * configuration that replaces the caller's one at the very end, so a failed conversion changes
 * nothing for the caller. The section converters change what they are given as they go and rely on
 * that copy.
 */
#include "hostinfo/netconfig/CPreferencesConverter.h"

#include "common/ZolvaneDirs.h"
#include "hostinfo/netconfig/ConfigFile.h"
#include "hostinfo/netconfig/NetworkLookups.h"

#include <QFile>
#include <QHostAddress>

#include <memory>

namespace Zolvane {

namespace {

bool isForwardingSection(const cfgSection* section)
{
    return section->name == QLatin1String("tcp") || section->name == QLatin1String("udp");
}

// An address in one of its full forms, else the null address: Qt alone would also take a bare
// number such as a port ("8080") for an IPv4 address (0.0.31.144).
QHostAddress addressOf(const QString& text)
{
    // IPv6 texts have a colon and full IPv4 texts have exactly three dots; anything else is
    // refused before Qt can interpret it.
    if (!text.contains(QLatin1Char(':')) && text.count(QLatin1Char('.')) != 3)
        return QHostAddress();
    return QHostAddress(text);
}

// The first of several parameters with the same name wins. The pointer leads into the section's
// own list and is valid while that list is unchanged.
const cfgParam* firstParam(cfgSection* section, const char* name)
{
    for (const cfgParam& param : section->params)
        if (param.name == QLatin1String(name))
            return &param;
    return nullptr;
}

// The forwarding list of the network's NAT server for the section's protocol, with NAT on for
// the shared network and off for the host-only one; whatever is missing on the way is created.
QList<CPortForwardEntry*>* forwardsOf(CVirtualNetwork* network, bool shared, bool tcp)
{
    CHostOnlyNetwork* params = network ? network->getHostOnlyNetwork() : nullptr;
    // Without host-only parameters there is nowhere to put a NAT server; the null result makes the
    // caller leave this network out.
    if (!params)
        return nullptr;
    if (!params->getNATServer())
        params->setNATServer(new CNATServer);
    CNATServer* nat = params->getNATServer();
    // Set even when the section has no rules, so the mere presence of a "tcp" or "udp" section
    // decides the NAT state.
    nat->setEnabled(shared);
    if (!nat->getPortForwarding())
        nat->setPortForwarding(new CPortForwarding);
    CPortForwarding* forwarding = nat->getPortForwarding();
    if (tcp) {
        if (!forwarding->getTCP())
            forwarding->setTCP(new CTCPForwardsList);
        return &forwarding->getTCP()->m_lstPortForwardEntry;
    }
    if (!forwarding->getUDP())
        forwarding->setUDP(new CUDPForwardsList);
    return &forwarding->getUDP()->m_lstPortForwardEntry;
}

} // namespace

bool CPreferencesConverter::checkZf3PreferencesPresence()
{
    const QString path = ZolvaneDirs::getZf3NetworkSettingsPath();
    return !path.isEmpty() && QFile::exists(path);
}

bool CPreferencesConverter::checkZf4NetPreferencesPresence()
{
    return QFile::exists(ZolvaneDirs::getNetworkConfigFilePath());
}

bool CPreferencesConverter::convertNetworkPrefFromZf3ToZf4(CZolvaneNetworkConfig& config)
{
    return convertNetworkPrefFromZf3ToZf4(config, ZolvaneDirs::getZf3NetworkSettingsPath());
}

bool CPreferencesConverter::convertNetworkPrefFromZf3ToZf4(CZolvaneNetworkConfig& config, const QString& zf3Path)
{
    CZolvaneNetworkConfig copy;
    // The copy is made by writing the configuration out as text and reading it back, and the same
    // is done in reverse at the end.
    copy.fromString(config.toString(false, false), false, nullptr, nullptr, nullptr);
    if (zf3Path.isEmpty() || !QFile::exists(zf3Path))
        return false;
    ConfigFile settings;
    if (!settings.loadConfig(zf3Path))
        return false;
    const QVector<cfgSection*>& sections = settings.getSections();
    // The step depends on the section: with host-only, shared, tcp and udp sections in that order,
    // i goes 0, 2, 3, 4.
    for (int i = 0; i < sections.size();) {
        cfgSection* section = sections.at(i);
        if (isForwardingSection(section)) {
            convertPortForwardingParameters(section, &copy);
            i += 1;
            continue;
        }
        // A section left without a partner fails the conversion, as does a required parameter
        // missing from either one of the pair.
        if (i + 1 >= sections.size() || !convertNetworkParameters(section, &copy, ZNA_HOST_ONLY) ||
            !convertNetworkParameters(sections.at(i + 1), &copy, ZNA_SHARED))
            return false;
        i += 2;
    }
    config.fromString(copy.toString(false, false), false, nullptr, nullptr, nullptr);
    return true;
}

bool CPreferencesConverter::convertNetworkParameters(cfgSection* section, CZolvaneNetworkConfig* config,
                                                     _ZLV_NET_ADAPTER_EMULATED_TYPE type)
{
    CVirtualNetwork* network = nullptr;
    if (type == ZNA_HOST_ONLY)
        network = ZlvNet::GetHostOnlyNetwork(config, unsigned(-1));
    else if (type == ZNA_SHARED)
        network = ZlvNet::GetSharedNetwork(config);
    else
        return false;
    CHostOnlyNetwork* params = network ? network->getHostOnlyNetwork() : nullptr;
    // A network that the configuration lacks is no error: its section is skipped and the
    // conversion goes on.
    if (!params || !section)
        return true;
    if (!params->getDHCPServer())
        params->setDHCPServer(new CDHCPServer);
    CDHCPServer* dhcp = params->getDHCPServer();

    const cfgParam* addrmin = firstParam(section, "addrmin");
    // Returning here or at the later checks leaves the values set so far in place, which is
    // harmless because the caller drops its copy on failure.
    if (!addrmin)
        return false;
    dhcp->setIPScopeStart(addressOf(addrmin->value));
    const cfgParam* addrmax = firstParam(section, "addrmax");
    if (!addrmax)
        return false;
    dhcp->setIPScopeEnd(addressOf(addrmax->value));
    const cfgParam* mask = firstParam(section, "mask");
    if (!mask)
        return false;
    params->setIPNetMask(addressOf(mask->value));
    quint32 first = addressOf(addrmin->value).toIPv4Address();
    if ((first & 0xFF) == 0)
        first += 1;
    params->setDhcpIPAddress(QHostAddress(first));
    params->setHostIPAddress(QHostAddress(first + 1));
    const cfgParam* disabled = firstParam(section, "disabled");
    if (!disabled)
        return false;
    // The setting is inverted: "0" turns the server on and "1" turns it off. Text that is not a
    // number reads as 0 and so turns it on.
    dhcp->setEnabled(disabled->value.toUInt(nullptr, 10) == 0);
    return true;
}

void CPreferencesConverter::convertPortForwardingParameters(cfgSection* section, CZolvaneNetworkConfig* config)
{
    if (!section || !isForwardingSection(section))
        return;
    const bool tcp = section->name == QLatin1String("tcp");
    // Both networks are found before either NAT server changes.
    CVirtualNetwork* hostOnlyNetwork = ZlvNet::GetHostOnlyNetwork(config, unsigned(-1));
    CVirtualNetwork* sharedNetwork = ZlvNet::GetSharedNetwork(config);
    // The rules go to both networks, but NAT is switched on for the shared one alone.
    QList<CPortForwardEntry*>* hostOnly = forwardsOf(hostOnlyNetwork, false, tcp);
    QList<CPortForwardEntry*>* shared = forwardsOf(sharedNetwork, true, tcp);
    int count = 0;
    for (const cfgParam& param : section->params) {
        CPortForwardEntry entry;
        entry.setRuleName(QStringLiteral("fw rule %1").arg(count++));
        // The parameter's name is the incoming port. Text that is not a number, or a number above
        // 65535, becomes 0.
        entry.setIncomingPort(param.name.toUShort(nullptr, 10));
        const int colon = param.value.indexOf(QLatin1Char(':'));
        const QString address = colon < 0 ? param.value : param.value.left(colon);
        const QString port = colon < 0 ? param.value : param.value.mid(colon + 1);
        entry.setRedirectIp(addressOf(address));
        entry.setRedirectPort(port.toUShort(nullptr, 10));
        // Each list gets its own heap copy, so the two networks never share an entry. A network
        // that was not found has a null list and is passed over.
        for (QList<CPortForwardEntry*>* list : {hostOnly, shared})
            if (list)
                list->append(new CPortForwardEntry(entry));
    }
}

} // namespace Zolvane
