// The functions of zragent.h that a backend carries out, which a scenario may name.

#include "platform/zragent/testing/Scenario.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace zrv {

// The sizeof makes the compiler check every name.
#define ZRV_CALL(fn) ((void)sizeof(&::fn), #fn)

bool knownFunction(const std::string& name)
{
    static const char* const kFunctions[] = {
#include "platform/zragent/BackendCallNames.inc"
    };
    return std::any_of(std::begin(kFunctions), std::end(kFunctions),
                       [&](const char* known) { return name == known; });
}

#undef ZRV_CALL

} // namespace zrv
