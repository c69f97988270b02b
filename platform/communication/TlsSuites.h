#pragma once
// The TLS suites every IOChannel connection offers, server and client end alike, set in this one
// place. TLS 1.2: authenticated encryption with forward secrecy only (ECDHE with AES-GCM or
// ChaCha20-Poly1305); no CBC or SHA-1 suite. TLS 1.3 suites are all of that kind and stay as the
// TLS library offers them.

namespace Relocor {
namespace IOChannel {

// The TLS 1.2 suites in OpenSSL's notation, most preferred first.
extern const char kTls12Suites[];

} // namespace IOChannel
} // namespace Relocor
