#pragma once
// One fuzz input as the answer of a web server: a loopback server in the process reads the
// request and sends the bytes (after the first) as they are, then closes; the update
// controller's HTTP client reads the answer. The first byte picks the request: even a GET whose
// body goes to a buffer, odd a HEAD. What the client made of the answer's header is then read
// back as the controller reads it.

#include <cstddef>
#include <cstdint>

void fuzzHttpResponseInput(const uint8_t* data, size_t size);
