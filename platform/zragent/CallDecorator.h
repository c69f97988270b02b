#pragma once
// A backend that sees every call whole before it reaches the backend it wraps: the function's
// name, its input values and its out slots (CallRecord). The journal and the tests' scripted
// backend derive from it and say what happens around a call in one place. Header-only, so that a
// backend built outside the library can derive from it.

#include "platform/zragent/IZrAgentBackend.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

namespace zrv {

class CallDecorator : public IZrAgentBackend {
public:
    // The inner backend may be null for a decorator that answers every call itself.
    explicit CallDecorator(std::shared_ptr<IZrAgentBackend> inner) : m_inner(std::move(inner)) {}

    // Every backend call, recorded whole and passed to around().
#include "platform/zragent/DecoratorMethods.inc"

protected:
    // Runs around every call; `next` hands it to the inner backend and returns its result.
    virtual ZLV_INT32 around(const CallRecord& call, const std::function<ZLV_INT32()>& next) = 0;

    const std::shared_ptr<IZrAgentBackend>& inner() const { return m_inner; }

    // An agent parameter as it is recorded: a host name as text, the others as numbers.
    static In agentParam(ZLV_INT32 param, const void* value, ZLV_UINT32 size)
    {
        if (!value)
            return In::ptr(nullptr);
        if (param == ZRV_AGENT_PARAM_HOST)
            return In::bytes(value, size ? size : ZLV_UINT32(strlen(static_cast<const char*>(value))));
        if (size == sizeof(ZLV_UINT32)) {
            ZLV_UINT32 number;
            memcpy(&number, value, sizeof number);
            return In::u32(number);
        }
        return In::bytes(value, size);
    }

    // A reconfiguration resource's bytes as they are recorded; the automatic logon's hold a password.
    static In resourceIn(ZLV_INT32 resource, ZLV_INT32 format, const void* data, ZLV_UINT32 size)
    {
        In bytes = In::bytes(data, resourceSize(format, data, size));
        if (resource == OA_RSRC_AUTOLOGON_USER_INFO)
            bytes.hidden();
        return bytes;
    }

private:
    template <typename Next>
    ZLV_INT32 pass(const char* name, std::initializer_list<In> in, std::initializer_list<Out*> out, Next next)
    {
        const CallRecord call{name, in.begin(), in.size(), out.begin(), out.size()};
        return around(call, next);
    }

    const std::shared_ptr<IZrAgentBackend> m_inner;
};

} // namespace zrv
