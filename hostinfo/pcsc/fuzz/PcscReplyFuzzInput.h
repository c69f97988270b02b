#pragma once
// Fuzz entry of the proxy client's reply reading: the first byte picks the exchange (reader list,
// connect, transaction) and the reply capacity, the rest is what the proxy sends.

#include <stddef.h>
#include <stdint.h>

void fuzzPcscReplyInput(const uint8_t* data, size_t size);
