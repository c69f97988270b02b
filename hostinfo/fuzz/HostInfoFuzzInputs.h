#pragma once
// Fuzz entries of the inventory's readers of outside bytes.
//
// fuzzVtdHookInput: the bytes as the pre-hook list file; the list read is written and read back
// to the same list.
// fuzzPciListInput: the bytes as the hypervisor driver's PCI device list (its length the bytes'
// count, "too small" while the buffer offered is shorter); never more devices than whole entries.

#include <cstddef>
#include <cstdint>

void fuzzVtdHookInput(const uint8_t* data, size_t size);
void fuzzPciListInput(const uint8_t* data, size_t size);
