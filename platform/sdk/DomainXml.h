#pragma once
// The domain XML of libvirt as the SDK's configuration: the devices by kind, the boot order and
// the SDK's own device settings, which libvirt has no place for and which travel in the domain's
// metadata.

#include "platform/sdk/VmObjects.h"

#include <QDomElement>

namespace sdk {

// The SDK's own settings on a device element while it is held in memory.
extern const char kFriendlyNameAttr[];
extern const char kEnabledAttr[];
extern const char kAutoApplyAttr[];

// Reads a persistent domain XML into the configuration; false when it is no domain.
bool readDomain(const QString& text, VmCfg* cfg);
// The domain XML that libvirt is to define for the configuration.
QString writeDomain(const VmCfg& cfg);

QList<QDomElement> devicesOf(const QDomDocument& doc, int kind);
QDomElement deviceElement(const VmCfg& cfg, int kind, unsigned index);
// A target name of the bus's prefix ("hd", "sd") that no disk holds; empty when all are taken.
QString freeTarget(const QDomDocument& doc, const QString& prefix);
// A new device of that kind at the end of its kind's list; null for a kind not served.
QDomElement createDevice(VmCfg* cfg, int kind);
// Takes the element out, with its console twin for a serial port.
void removeDevice(VmCfg* cfg, int kind, unsigned index);
// The unix socket of the domain's QEMU guest agent channel; empty when it has none.
QString guestAgentSocket(const QString& domainXml);

} // namespace sdk
