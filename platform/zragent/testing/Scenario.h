#pragma once
// A scenario file as read (scenario-format.md): the source computer the model backend answers
// from, and the script around it: answers that stand in for calls, events calls set off, the
// agents the UDP plug-ins hear, and what each new reading of the source computer finds.

#include "platform/zragent/Model.h"

#include <QByteArray>

#include <map>
#include <string>
#include <vector>

namespace zrv {

// An event a call sets off: after delayMs, of this type with these parameters.
struct Notification {
    ZLV_INT32 type = ZRV_EVENT_MIGRATION_NOTIFY;
    std::vector<uint64_t> params;
    uint32_t delayMs = 0;
};

struct Override {
    ZLV_INT32 rc = ZRV_S_OK;
    std::vector<Prop> out;   // in the order of the call's out values
};

struct Scenario : SourceComputer {
    // What each InitializeComputer reads anew, in turn (the last one again once they are used up).
    std::vector<SourceSpec> reinit;
    std::map<std::string, Override> results;             // by "Function" or "Function#n"
    std::map<std::string, std::vector<Notification>> notify;
    std::vector<Props> whoIsHere, passcodeRequests;
};

// Reads a scenario file; false with a message naming the place of the fault.
bool loadScenario(const std::string& path, Scenario& scenario, std::string& error);
// Reads a scenario from its bytes (the fuzz target's entry too).
bool parseScenario(const QByteArray& bytes, Scenario& scenario, std::string& error);

// Whether the library has a function of this name that a backend carries out.
bool knownFunction(const std::string& name);

} // namespace zrv
