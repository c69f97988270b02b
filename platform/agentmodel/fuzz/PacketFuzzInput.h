#pragma once
// One fuzz input through the packet reader, as the agent meets a received text: read as a packet,
// its documents read into the computer model, and what reads back is written and read again to
// the same text. The fuzzer and the test that replays its findings both enter here.

#include <cstddef>
#include <cstdint>

void fuzzPacketInput(const uint8_t* data, size_t size);
