/*
 * Defines the TLS 1.2 suite list, with each cipher's ECDSA variant placed ahead of its RSA one.
 */
#include "platform/communication/TlsSuites.h"

namespace Relocor {
namespace IOChannel {

const char kTls12Suites[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

} // namespace IOChannel
} // namespace Relocor
