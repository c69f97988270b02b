/*
 * Parses raw bytes as a domain description, writes the resulting configuration out and reads that
 * text back into a second one.
 */
#include "agent/core/xen/fuzz/XenFuzzInput.h"

#include "agent/core/xen/XenDomainDescription.h"
#include "platform/agentmodel/CVmConfiguration.h"

void fuzzDomainDescription(const uint8_t* data, size_t size)
{
    CVmConfiguration configuration;
    readDomainDescription(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)), configuration);
    CVmConfiguration copy;
    copy.fromString(configuration.toString(false, false));
}
