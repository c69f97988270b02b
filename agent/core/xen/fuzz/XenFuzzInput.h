#pragma once
// Fuzz input of the Xen sources' reader of outside bytes: the bytes as a libvirt domain
// description (virsh dumpxml), read into a VM configuration that is then written out.

#include <cstddef>
#include <cstdint>

void fuzzDomainDescription(const uint8_t* data, size_t size);
