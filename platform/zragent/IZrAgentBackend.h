#pragma once
// What carries out the calls of zragent.h: one typed method per function, with its input values
// as the C interface has them and its out values as slots (CallRecord.h). The exported functions
// call the backend the library chose through this interface; the journal wraps it
// (JournalBackend) and so may a backend made outside the library (Runtime.h). Handle references
// (ZlvZRVHandle_AddRef, _Free) are the library's own and never reach a backend.

#include "platform/zragent/CallRecord.h"

namespace zrv {

class IZrAgentBackend {
public:
    virtual ~IZrAgentBackend() = default;

    // One method per call of zragent.calls that a backend carries out.
#include "platform/zragent/BackendMethods.inc"
};

} // namespace zrv
