// Feeds arbitrary bytes, in arbitrary pieces, to the single-instance message reader, as a peer
// on the socket would.

#include "platform/singleapp/SingleAppFrame.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the piece size, so that partial reads are explored as well.
    const size_t piece = 1 + data[0] % 16;
    QByteArray buffer;
    QString message;
    for (size_t offset = 1; offset < size; offset += piece) {
        const size_t n = offset + piece <= size ? piece : size - offset;
        buffer.append(reinterpret_cast<const char*>(data + offset), int(n));
        for (;;) {
            const SingleAppFrame::Status status = SingleAppFrame::decode(buffer, &message);
            if (status == SingleAppFrame::Status::Invalid)
                return 0;
            if (status == SingleAppFrame::Status::Incomplete)
                break;
            // A message never holds more characters than its count allowed bytes.
            if (quint32(message.size()) > SingleAppFrame::kMaxMessageBytes)
                __builtin_trap();
        }
    }
    return 0;
}
