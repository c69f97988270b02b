#pragma once
// One fuzz input through the remote disk image parsers: the identification, every reply check and
// the parameters payload. The input becomes a package: byte 0 picks the buffer count (0 to 3) and
// byte 1 the size a read expects; then each buffer but the last takes as many bytes as the next
// byte says, and the last one the rest. Shared by the fuzzer and the test that replays its findings.

#include "platform/communication/RmdiImage.h"

#include <QByteArray>

#include <vector>

inline void fuzzRmdiInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    const quint32 count = data[0] % 4;
    const quint64 readBytes = quint64(data[1]) * 8;
    size_t pos = 2;
    SmartPtr<IOService::IOPackage> package = IOService::IOPackage::createInstance(count);
    for (quint32 i = 0; i < count; ++i) {
        size_t take = size - pos;
        if (i + 1 < count && pos < size) {
            const size_t wanted = data[pos++];
            take = qMin(wanted, size - pos);
        }
        package->setBuffer(i, IOService::IOPackage::RawEncoding,
                           QByteArray(reinterpret_cast<const char*>(data) + pos, int(take)));
        pos += take;
    }

    Rmdi::Identification identification;
    Rmdi::ParseIdentification(package, &identification);
    Rmdi::ImageParams params;
    for (Rmdi::Operation op : {Rmdi::Operation::Create, Rmdi::Operation::Open, Rmdi::Operation::Write,
                               Rmdi::Operation::GetParams, Rmdi::Operation::Flush, Rmdi::Operation::Close})
        // The checks' verdicts do not matter here, only that they read the bytes safely.
        static_cast<void>(Rmdi::CheckReply(op, Rmdi::kSent, package, &params));
    std::vector<char> out(readBytes);
    static_cast<void>(Rmdi::CheckReadReply(Rmdi::kSent, package, readBytes, out.data()));
}
