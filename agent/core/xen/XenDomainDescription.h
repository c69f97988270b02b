#pragma once
// A libvirt domain description (the XML of `virsh dumpxml`) read into a VM configuration: memory,
// processors, disks by host path, network adapters and the hardware-virtualised flag.

#include <QString>

class CVmConfiguration;

// False, after a log line naming what is missing, when the text is no usable description; the
// configuration may then hold part of it.
bool readDomainDescription(const QString& text, CVmConfiguration& configuration);
