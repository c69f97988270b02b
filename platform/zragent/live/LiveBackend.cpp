#include "platform/zragent/Backend.h"

#include <cstring>

namespace zrv {

namespace {

// The live backend, a client of the project's agent server, is not built yet: until it is, every
// call fails with a line in the trace log, except the query of this computer's own power, which
// needs no agent.
class LiveBackend : public RefusingBackend {
public:
    LiveBackend() : RefusingBackend(ZRV_E_NOT_IMPLEMENTED, "the live migration-agent backend is not implemented yet") {}

    ZLV_INT32 invoke(Call& call) override
    {
        if (strcmp(call.name, "ZlvZRVMigration_GetLocalBatteryStatus") == 0)
            return hostBatteryStatus(call);
        return RefusingBackend::invoke(call);
    }
};

} // namespace

std::shared_ptr<Backend> makeLiveBackend()
{
    return std::make_shared<LiveBackend>();
}

} // namespace zrv
