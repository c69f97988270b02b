// The passcode plug-in's pairing helpers: one pairing from the agent's first record to its key, with
// a client computed here, and the table that holds the secret scalars.
#include "platform/communication/Spake2.h"
#include "platform/communication/UdpPasscode.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace Relocor::UDP;
using ::Passcode::Spake2;

// Gives the plug-in a known fingerprint. The same 32 bytes enter the SPAKE2 identity that the
// test's client computes and form the tail of the key that ComposeKey returns, so the three places
// have to stay equal.
struct FixedHost : IHost {
    HostInfo GetHostInfo() const override
    {
        HostInfo info;
        info.fingerprint = QByteArray(32, '\xAB');
        return info;
    }
};

// The helpers, reachable from the test.
class PluginUnderTest : public Endpoint::Plugin::Passcode {
public:
    using Passcode::Passcode;
    using Passcode::CheckSenderData;
    using Passcode::ComposeKey;
    using Passcode::MakeNextPasscodeData;
    using Passcode::SetPasscodeDataLifetime;
    using Passcode::ValidatePasscodeData;
};

class PasscodePluginTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_service.RegPlugin(m_plugin)); }
    // The lifetime is static and outlives the fixture, so the short one set by the expiry test
    // must be put back for the tests that follow in the same process.
    void TearDown() override { PluginUnderTest::SetPasscodeDataLifetime(60000); }

    PluginUnderTest& plugin() { return *m_pluginPtr; }

    // The client's answer to the agent's first record.
    Endpoint::Plugin::Passcode::Data answer(const Endpoint::Plugin::Passcode::Data& ask, const QByteArray& passcode,
                                           Spake2::Keys* keys = nullptr)
    {
        // The client plays role B. Its identity for the agent, UUID then fingerprint, and the
        // agent's nonce as AAD must match what the plug-in used, or the confirmations differ even
        // with the right passcode.
        const auto b = Spake2::Create(Spake2::RoleB, Spake2::DeriveW(passcode), m_service.GetInfo().uuid.toRfc4122() + QByteArray(32, '\xAB'),
                                      QByteArray(), ask.nonce);
        Spake2::Keys k;
        EXPECT_TRUE(b && b->Finish(ask.share, &k));
        if (keys)
            *keys = k;
        // The record echoes the nonce and carries B's confirmation and B's share.
        return {ask.nonce, k.cB, b->Share()};
    }

    // Declared first and so destroyed last, because the plug-in keeps a pointer to it.
    FixedHost m_host;
    Endpoint::Service m_service{Endpoint::Info{QUuid::createUuid(), 2, 9}};
    // Must stand before m_plugin: members are initialised in the order of declaration, and the
    // smart pointer is built from this raw one.
    PluginUnderTest* m_pluginPtr = new PluginUnderTest(&m_host);
    SmartPtr<IPlugin> m_plugin{m_pluginPtr};
};

TEST_F(PasscodePluginTest, PairingGoesFromTheAskToTheKeyOnce)
{
    Endpoint::Plugin::Passcode::Data ask, connect;
    // An empty peer share opens a new pairing. The record has a nonce and a share but no mac, as
    // there is nothing to confirm yet.
    ASSERT_TRUE(plugin().MakeNextPasscodeData("123456", QByteArray(), ask));
    EXPECT_EQ(ask.nonce.size(), 16);
    EXPECT_TRUE(ask.mac.isEmpty());
    Spake2::Keys client;
    const auto reply = answer(ask, "123456", &client);

    EXPECT_FALSE(plugin().MakeNextPasscodeData("123456", reply.share, connect));   // not accepted yet
    // This refusal must not use up the pairing, since the next call succeeds with the same reply.
    EXPECT_FALSE(plugin().ValidatePasscodeData("123457", ask.share, reply));        // other passcode typed
    ASSERT_TRUE(plugin().ValidatePasscodeData("123456", ask.share, reply));
    EXPECT_FALSE(plugin().ValidatePasscodeData("123456", ask.share, reply));        // one answer per pairing
    // With the accepted share the same function builds the closing record: nonce and share as
    // before, now with the agent's own confirmation.
    ASSERT_TRUE(plugin().MakeNextPasscodeData("123456", reply.share, connect));
    EXPECT_EQ(connect.nonce, ask.nonce);
    EXPECT_EQ(connect.share, ask.share);
    EXPECT_EQ(connect.mac, client.cA);

    QByteArray key;
    // A wrong passcode gets no key and leaves it there for the right one.
    EXPECT_FALSE(plugin().ComposeKey("654321", ask.share, key));
    ASSERT_TRUE(plugin().ComposeKey("123456", ask.share, key));
    EXPECT_EQ(key, client.Ke + QByteArray(32, '\xAB'));
    EXPECT_FALSE(plugin().ComposeKey("123456", ask.share, key));   // spent
}

TEST_F(PasscodePluginTest, WrongAnswersLeaveThePairingOpen)
{
    Endpoint::Plugin::Passcode::Data ask;
    ASSERT_TRUE(plugin().MakeNextPasscodeData("123456", QByteArray(), ask));
    auto otherNonce = answer(ask, "123456");
    otherNonce.nonce[0] = char(otherNonce.nonce[0] ^ 1);
    auto otherMac = answer(ask, "123456");
    otherMac.mac[5] = char(otherMac.mac[5] ^ 1);
    // The first answer has a valid share whose confirmation does not fit, and the other two are
    // correct but for one flipped bit.
    for (const auto& wrong : {answer(ask, "654321"), otherNonce, otherMac})
        EXPECT_FALSE(plugin().ValidatePasscodeData("123456", ask.share, wrong));
    // A fresh answer, with a new secret scalar, still completes the pairing after three refusals.
    EXPECT_TRUE(plugin().ValidatePasscodeData("123456", ask.share, answer(ask, "123456")));
}

TEST_F(PasscodePluginTest, PairingsExpire)
{
    PluginUnderTest::SetPasscodeDataLifetime(50);
    Endpoint::Plugin::Passcode::Data ask;
    ASSERT_TRUE(plugin().MakeNextPasscodeData("123456", QByteArray(), ask));
    // Computed before the wait and correct in every part, so age is the only reason left to refuse
    // it.
    const auto reply = answer(ask, "123456");
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_FALSE(plugin().ValidatePasscodeData("123456", ask.share, reply));
}

TEST_F(PasscodePluginTest, AnswersComeWholeAndFromClients)
{
    // The sizes of a real record: 16-byte nonce, 32-byte HMAC-SHA256 confirmation and 65-byte
    // uncompressed point.
    const Endpoint::Plugin::Passcode::Data whole{QByteArray(16, 'n'), QByteArray(32, 'c'), QByteArray(65, 's')};
    SenderInfo client;
    client.endpoint.type = 1;
    SenderInfo agent;
    agent.endpoint.type = 9;
    EXPECT_TRUE(PluginUnderTest::CheckSenderData(client, whole));
    EXPECT_FALSE(PluginUnderTest::CheckSenderData(agent, whole));
    // A record without a mac is the form of the agent's own first record, and it is refused as an
    // answer.
    EXPECT_FALSE(PluginUnderTest::CheckSenderData(client, {whole.nonce, QByteArray(), whole.share}));
}

} // namespace
