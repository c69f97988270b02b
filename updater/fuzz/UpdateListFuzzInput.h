#pragma once
// One fuzz input through patchwarden's check of a product: the bytes after the first, up to
// the first NUL, are the updater configuration in its configuration folder, the rest the update
// list given with --descr. The first byte picks the installed version (bit 0), the machine-
// readable output (bit 1) and a check during a product installation (bit 2). The run reads both
// documents, merges the list into the configuration, selects and prints the updates, and saves
// the configuration again, all in a private folder.

#include <cstddef>
#include <cstdint>

void fuzzUpdateListInput(const uint8_t* data, size_t size);
