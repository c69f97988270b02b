#pragma once
// One fuzz input through the datagram parser; what it accepts must encode and parse back the same.
// Shared by the fuzzer and the test that replays its findings.

#include "platform/communication/UdpDatagram.h"

#include <cstdlib>

inline void fuzzUdpInput(const uint8_t* data, size_t size)
{
    using namespace Relocor::UDP;
    Wire::Datagram d;
    const char* reason = nullptr;
    if (!Wire::Parse(reinterpret_cast<const char*>(data), qint64(size), &d, &reason))
        return;
    const QByteArray again = Wire::Encode(d);
    Wire::Datagram back;
    if (!Wire::Parse(again.constData(), again.size(), &back, &reason) || back.items != d.items || back.type != d.type
        || back.plugin != d.plugin || !(back.reply == d.reply) || !(back.listen == d.listen) || back.sender.uuid != d.sender.uuid)
        std::abort();
}
