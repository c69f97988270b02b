/*
 * Plays one input as a proxy's answer over a local socket pair: the bytes after the first are
 * queued on one end, and the first byte selects which client exchange reads them from the other
 * end. Sending comes before the client call because both ends are driven from the same thread.
 */
#include "hostinfo/pcsc/fuzz/PcscReplyFuzzInput.h"

#include "hostinfo/pcsc/PcscExchange.h"
#include "hostinfo/pcsc/ZlvPCSC.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

void fuzzPcscReplyInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    // The whole reply is queued before the client reads; a short one ends in the peer's close.
    const int buffer = int(size) * 2 + 4096;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (send(ends[1], data + 1, size - 1, MSG_NOSIGNAL) != ssize_t(size - 1)) {
        close(ends[0]);
        close(ends[1]);
        return;
    }
    // Ends the stream after the queued bytes, so a reply that declares more than it holds meets
    // end of file.
    shutdown(ends[1], SHUT_WR);
    ZlvPCSCSetWaits(0, 0);

    unsigned char reply[512];
    // The low two bits pick the exchange and the other six the capacity: 0xFD gives connect with
    // 63 * 8 = 504, inside the 512 bytes of reply.
    int replyLength = int(data[0] >> 2) * 8;  // capacities 0 to 504
    switch (data[0] & 3) {
    case 0: {
        char* names = nullptr;
        int length = 0;
        if (ZlvPCSCQueryOn(ends[0], &names, &length) == 0)
            free(names);
        break;
    }
    case 1:
        ZlvPCSCConnect(ends[0], "Reader 0", reply, &replyLength);
        break;
    default:
        ZlvPCSCTransaction(ends[0], "\x00\xa4\x04\x00", 4, reply, &replyLength);
        break;
    }
    close(ends[0]);
    close(ends[1]);
}
