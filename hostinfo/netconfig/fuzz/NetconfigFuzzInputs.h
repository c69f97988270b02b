#pragma once
// Fuzz entries of the network configuration's readers of outside bytes.
//
// fuzzIniFileInput: the bytes as an ini-like file. A model that loads is saved, loaded and saved
// again: the second text must equal the first (whenever the first fits the reader's limits).
// fuzzNetPrefsInput: the bytes as the older release's settings, converted into the defaults of
// mode 1: all or nothing, and the result still reads back as a document.
// fuzzNetConfigInput: the bytes as a network configuration document; one that reads goes through
// the look-ups, the validation, the default networks and the library settings, and its text reads
// back to the same text.

#include <cstddef>
#include <cstdint>

void fuzzIniFileInput(const uint8_t* data, size_t size);
void fuzzNetPrefsInput(const uint8_t* data, size_t size);
void fuzzNetConfigInput(const uint8_t* data, size_t size);
