#pragma once
// A backend carries out the calls. The library chooses one by ZLV_ZRAGENT_BACKEND at the first
// ZlvZRVApi_Init: "live" (the default) or "scenario:FILE". Handle references are the library's
// own and never reach a backend.

#include "platform/zragent/Call.h"
#include "platform/zragent/Objects.h"

#include <memory>
#include <string>

namespace zrv {

class Backend {
public:
    virtual ~Backend() = default;
    virtual ZLV_INT32 invoke(Call& call) = 0;
};

// Answers every call with one failure and a log line: the live backend until it is built, and
// the stand-in for a backend that could not be set up.
class RefusingBackend : public Backend {
public:
    RefusingBackend(ZLV_INT32 rc, std::string reason) : m_rc(rc), m_reason(std::move(reason)) {}
    ZLV_INT32 invoke(Call& call) override;

private:
    const ZLV_INT32 m_rc;
    const std::string m_reason;
};

// The calls whose working is the same in every backend: library start and end, events and their
// parameters, callbacks, reconfiguration parameters.
class CommonBackend : public Backend {
protected:
    // True when the call was one of them, with its result in rc.
    bool invokeCommon(Call& call, ZLV_INT32& rc);

private:
    ZLV_INT32 eventType(Call& call);
    ZLV_INT32 eventParam(Call& call);
    ZLV_INT32 paramValue(Call& call, int width);
    ZLV_INT32 paramHandle(Call& call);
    ZLV_INT32 registerHandler(Call& call, Kind kind, bool unregister);
    ZLV_INT32 addReconfigAction(Call& call);
    ZLV_INT32 addReconfigResource(Call& call);
};

// ZlvZRVMigration_GetLocalBatteryStatus as every backend answers it: whether this computer runs on
// line power, from the kernel's power supplies (through the host root), and the status of that read.
ZLV_INT32 hostBatteryStatus(Call& call);

// The backend the setting ZLV_ZRAGENT_BACKEND names ("live", "scenario:FILE").
std::shared_ptr<Backend> makeBackend(const std::string& setting);
// The live backend (live/).
std::shared_ptr<Backend> makeLiveBackend();

} // namespace zrv
