#include "platform/zragent/Backend.h"

namespace zrv {

// The live backend, a client of the project's agent server, is not built yet: until it is, every
// call fails with a line in the trace log.
std::shared_ptr<Backend> makeLiveBackend()
{
    return std::make_shared<RefusingBackend>(ZRV_E_NOT_IMPLEMENTED,
                                             "the live migration-agent backend is not implemented yet");
}

} // namespace zrv
