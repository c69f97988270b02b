#pragma once
// One fuzz input through the frame reader: the first byte picks how the rest is cut into reads,
// as a socket would cut it. Shared by the fuzzer and the test that replays its findings.

#include "platform/communication/Frame.h"

inline void fuzzFrameInput(const uint8_t* data, size_t size)
{
    using namespace Relocor::IOChannel;
    if (size == 0)
        return;
    const size_t chunk = size_t(data[0]) + 1;
    FrameReader reader(Wire::RoleClient);
    QVector<Package> packages;
    for (size_t pos = 1; pos < size; pos += chunk) {
        if (!reader.Feed(reinterpret_cast<const char*>(data) + pos, qint64(qMin(chunk, size - pos)), &packages))
            break;
        packages.clear();
    }
}
