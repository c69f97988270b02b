#pragma once
// The journal around the chosen backend: every call it carries out becomes one line of the
// journal (Journal.h), written after the call with its result and out values.

#include "platform/zragent/CallDecorator.h"
#include "platform/zragent/Journal.h"

namespace zrv {

class JournalBackend : public CallDecorator {
public:
    JournalBackend(std::shared_ptr<IZrAgentBackend> inner, Journal& journal)
        : CallDecorator(std::move(inner)), m_journal(journal) {}

protected:
    ZLV_INT32 around(const CallRecord& call, const std::function<ZLV_INT32()>& next) override
    {
        const ZLV_INT32 rc = next();
        m_journal.call(call, rc);
        return rc;
    }

private:
    Journal& m_journal;
};

} // namespace zrv
