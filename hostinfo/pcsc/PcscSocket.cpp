/*
 * Repeats send and recv until the whole buffer has moved, since a stream socket may take or
 * deliver only part of it per call.
 */
#include "hostinfo/pcsc/PcscSocket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace Pcsc {

bool sendAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        // If 5 of 12 bytes went out, the next round sends 7 from offset 5.
        bytes += sent;
        size -= size_t(sent);
    }
    return true;
}

bool receiveAll(int fd, void* data, size_t size)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed; the buffer may then be partly filled.
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

} // namespace Pcsc
