#pragma once
// The library chooses its backend by ZLV_ZRAGENT_BACKEND at the first ZlvZRVApi_Init: "live" (the
// default), or a setting a maker added through Runtime.h knows.

#include "platform/zragent/CallDecorator.h"

#include <memory>
#include <string>

namespace zrv {

// Answers every call with one failure and a log line: the stand-in for a backend that could not
// be set up.
class RefusingBackend : public CallDecorator {
public:
    RefusingBackend(ZLV_INT32 rc, std::string reason) : CallDecorator(nullptr), m_rc(rc), m_reason(std::move(reason)) {}

protected:
    ZLV_INT32 around(const CallRecord& call, const std::function<ZLV_INT32()>&) override;

private:
    const ZLV_INT32 m_rc;
    const std::string m_reason;
};

// ZlvZRVMigration_GetLocalBatteryStatus as every backend answers it: whether this computer runs on
// line power, from the kernel's power supplies (through the host root), and the status of that read.
ZLV_INT32 hostBatteryStatus(Out& online, Out& status);

// The backend the setting names.
std::shared_ptr<IZrAgentBackend> makeBackend(const std::string& setting);
// The live backend (live/).
std::shared_ptr<IZrAgentBackend> makeLiveBackend();
// Live backend: ends the migration's connection; ZRV_E_NOT_IMPLEMENTED for another backend.
ZLV_INT32 dropLiveConnection(IZrAgentBackend& backend, ZRV_HANDLE migration);

} // namespace zrv
