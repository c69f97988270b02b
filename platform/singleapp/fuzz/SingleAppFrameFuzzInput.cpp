/*
 * Drives the frame decoder with input cut into pieces, appending each one and decoding until more
 * bytes are needed or the stream is invalid.
 */
#include "platform/singleapp/fuzz/SingleAppFrameFuzzInput.h"

#include "platform/singleapp/SingleAppFrame.h"

#include <cstdlib>

void fuzzSingleAppFrameInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    // Gives 1 to 16 bytes: a first byte of 19 makes pieces of 4.
    const size_t piece = 1 + data[0] % 16;
    QByteArray buffer;
    QString message;
    for (size_t offset = 1; offset < size; offset += piece) {
        const size_t n = offset + piece <= size ? piece : size - offset;
        buffer.append(reinterpret_cast<const char*>(data + offset), int(n));
        for (;;) {
            const SingleAppFrame::Status status = SingleAppFrame::decode(buffer, &message);
            if (status == SingleAppFrame::Status::Invalid)
                return;
            if (status == SingleAppFrame::Status::Incomplete)
                break;
            // UTF-8 text never decodes to more UTF-16 units than it has bytes.
            if (quint32(message.size()) > SingleAppFrame::kMaxMessageBytes)
                abort();
        }
    }
}
