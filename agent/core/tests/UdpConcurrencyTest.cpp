// Pairings on the endpoint's thread while other threads read the key store and announce the agent:
// the agent's lock before the key store's, sends from any thread.
#include "agent/core/PasscodeAgent.h"
#include "agent/core/UdpServerAgent.h"
#include "agent/core/tests/TestComputer.h"
#include "platform/communication/PasscodeCrypto.h"
#include "platform/communication/Spake2.h"

#include "testsupport/NetnsLink.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TraceLogCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace Relocor;
using ::Passcode::Spake2;

// The client's half of a pairing: answers the agent's ask, checks its connect-me, makes the strings.
class PairingClient {
public:
    bool bind() { return m_socket.bind(QHostAddress::AnyIPv4, UDP::ServerAgent::kBroadcastPort); }

    // Gives false when the ask or the connect-me does not come in time, the key exchange fails or
    // the agent's confirmation differs. The passcode is not sent: keys.cB shows the agent that
    // this side knows it, and keys.cA shows the reverse.
    bool pair(const QByteArray& passcode, const QUuid& agent, QString& first, QString& second)
    {
        UDP::Wire::Datagram ask;
        if (!receive(UDP::Wire::MsgAskWhoHasThe, ask))
            return false;
        const QByteArray nonce = ask.items.value(UDP::Wire::ItemNonce);
        const QByteArray fingerprint = ask.items.value(UDP::Wire::ItemFingerprint);
        // Both sides must feed in the same bytes in the same order, here the UUID's 16 RFC 4122
        // bytes directly followed by the fingerprint, or their confirmations will not match.
        const auto b = Spake2::Create(Spake2::RoleB, Spake2::DeriveW(passcode), agent.toRfc4122() + fingerprint, {}, nonce);
        Spake2::Keys keys;
        if (!b || !b->Finish(ask.items.value(UDP::Wire::ItemShare), &keys))
            return false;
        UDP::Wire::Datagram answer;
        answer.plugin = UDP::Wire::PluginPasscode;
        answer.type = UDP::Wire::MsgHaveThe;
        answer.sender = UDP::Endpoint::Info{m_uuid, 0, 1};
        answer.items.insert(UDP::Wire::ItemNonce, nonce);
        answer.items.insert(UDP::Wire::ItemConfirmation, keys.cB);
        answer.items.insert(UDP::Wire::ItemShare, b->Share());
        const QByteArray bytes = UDP::Wire::Encode(answer);
        UDP::Wire::Datagram connect;
        // The && chain fixes the order: the strings are made only after the whole answer was sent
        // and the connect-me carried the expected confirmation.
        return m_socket.writeDatagram(bytes, QHostAddress::LocalHost, UDP::ServerAgent::kPort) == bytes.size()
               && receive(UDP::Wire::MsgConnectMe, connect) && connect.items.value(UDP::Wire::ItemConfirmation) == keys.cA
               && ::Passcode::Crypto::MakePasscodeAuth(keys.Ke + fingerprint, first, second);
    }

private:
    // The agent lives on this same thread, so the wait has to run the event loop, or the agent
    // could not read and answer. Datagrams of another plugin or type are dropped, and after 30 s
    // without a match the result is false.
    bool receive(quint16 type, UDP::Wire::Datagram& out)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            while (m_socket.hasPendingDatagrams()) {
                QByteArray bytes(2048, '\0');
                bytes.resize(int(m_socket.readDatagram(bytes.data(), bytes.size())));
                const char* reason = nullptr;
                if (UDP::Wire::Parse(bytes.constData(), bytes.size(), &out, &reason) && out.plugin == UDP::Wire::PluginPasscode
                    && out.type == type)
                    return true;
            }
        }
        return false;
    }

    QUdpSocket m_socket;
    const QUuid m_uuid = QUuid::createUuid();
};

TEST(UdpConcurrencyTest, PairingsWhileOtherThreadsReadTheKeyAndAnnounce)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    TraceLogCapture log;
    NetnsLink link;
    ASSERT_TRUE(link.error().isEmpty()) << qPrintable(link.error());
    TestComputer computer;
    UDP::ServerAgent agent(&computer);
    ASSERT_TRUE(agent.Start());
    PairingClient client;
    ASSERT_TRUE(client.bind());

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            // Well-formed but wrong credentials: 32 equal bytes, 44 characters in Base64.
            const QString junk = ::Passcode::Crypto::ToBase64String(QByteArray(32, 'j'));
            const CAuthInfo junkInfo = authInfo(junk, junk);
            while (!stop) {
                computer.key.IsSet();
                static_cast<void>(computer.key.Validate(junkInfo));   // never spends the key
                ++reads;
            }
        });
    }
    threads.emplace_back([&] {
        bool busy = false;
        while (!stop) {
            computer.setBusy(busy = !busy);
            agent.GetWhoIsHere()->SendMyInfo();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(agent.GetPasscodeAgent()->PermitPasscode("246810", 30));
        QString first, second;
        ASSERT_TRUE(client.pair("246810", agent.GetInfo().uuid, first, second));
        // Must succeed although the readers keep validating junk against the same key store.
        EXPECT_EQ(computer.key.ValidatePasscodeAuth(authInfo(first, second)), Global::ErrorSuccess);
        agent.GetPasscodeAgent()->BlockPasscode();
        EXPECT_FALSE(computer.key.IsSet());
    }
    // The threads hold references to the locals of this test, so they are stopped and joined
    // before computer and agent are destroyed.
    stop = true;
    for (std::thread& t : threads)
        t.join();
    // Shows that the readers really ran; without this the test could pass with no concurrent
    // reads.
    EXPECT_GT(reads.load(), 0);
}

} // namespace
