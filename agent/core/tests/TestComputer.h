#pragma once
// A server computer for the endpoint's tests: facts the test sets, and a real key store; the
// authentication document a client sends.

#include "agent/core/CPasscodeAuthKey.h"
#include "agent/core/IUdpAgentHost.h"

#include <mutex>

// A client's authentication document for a passcode: the two strings.
inline CAuthInfo authInfo(const QString& first, const QString& second)
{
    CAuthInfo info;
    info.setAuthType(4);
    info.setPasscodeAuth1(first);
    info.setPasscodeAuth2(second);
    return info;
}

struct TestComputer : Relocor::IUdpAgentHost {
    TestComputer()
    {
        m_info.hostName = QStringLiteral("source-pc");
        m_info.modes = 1;
        m_info.protocolVersion = 9;
        m_info.fingerprint = QByteArray(32, '\xAB');
        m_info.listenPort = 1622;
    }

    Relocor::UDP::HostInfo GetHostInfo() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_info;
    }
    NET_TYPE GetNetType() const override { return 2; }
    CPasscodeAuthKey& GetPasscodeAuthKey() override { return key; }

    void setBusy(bool busy)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_info.busy = busy;
    }

    CPasscodeAuthKey key;

private:
    mutable std::mutex m_mutex;
    Relocor::UDP::HostInfo m_info;
};
