#pragma once
// Whole-buffer transfers on the proxy's stream socket, shared by the client and the proxy.

#include <stddef.h>

namespace Pcsc {

// Both retry EINTR and give false on an error or a closed peer; sending never raises SIGPIPE.
bool sendAll(int fd, const void* data, size_t size);
bool receiveAll(int fd, void* data, size_t size);

} // namespace Pcsc
