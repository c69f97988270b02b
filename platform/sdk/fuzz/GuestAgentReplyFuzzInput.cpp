#include "platform/sdk/fuzz/GuestAgentReplyFuzzInput.h"

#include "platform/sdk/GuestAgentReply.h"

#include <algorithm>

using namespace sdk;

void fuzzGuestAgentReplyInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const size_t piece = 1 + size_t(data[0]) * 16;
    ++data;
    --size;
    // As after a sync: what comes before the delimiter is dropped.
    GuestAgentReader reader;
    reader.dropToDelimiter();
    int replies = 0;
    for (size_t at = 0; at < size;) {
        const size_t n = std::min(piece, size - at);
        if (!reader.add(reinterpret_cast<const char*>(data + at), int(n)))
            return;
        at += n;
        QJsonObject reply;
        QString why;
        while (reader.next(&reply, &why) == GuestAgentReader::Reply) {
            isGuestSyncReply(reply, 1);
            qint64 pid = 0;
            parseGuestExecReply(reply, &pid, &why);
            GuestExecStatus status;
            parseGuestExecStatus(reply, &status, &why);
            // Every third reply counts as stale, as a sync passes it over.
            if (++replies % 3 == 0)
                reader.dropToDelimiter();
        }
    }
}
