#pragma once
// Fuzz entry of the guest agent's reply reader: the first byte sets the size of the pieces the
// rest arrives in, as reads from the socket would cut it.

#include <cstddef>
#include <cstdint>

void fuzzGuestAgentReplyInput(const uint8_t* data, size_t size);
