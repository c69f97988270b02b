// A peer counts as listening only on its own socket: a port that another process took between
// the choice and the peer's bind must not pass for the peer.
#include "testsupport/peers/NginxServer.h"
#include "testsupport/peers/PeerProcess.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>

namespace {

TEST(PeerProcessTest, OnlyThePeersOwnListenerCounts)
{
    const quint16 port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const QString listen = QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port);

    QProcess own;
    StartTiedToTest(own, QStringLiteral("socat"), {listen, QStringLiteral("SYSTEM:true")});
    ASSERT_TRUE(own.waitForStarted(10000));
    EXPECT_TRUE(WaitForLoopbackPort(own, port, 30000));

    // Something else runs while that port accepts connections.
    QProcess stranger;
    StartTiedToTest(stranger, QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(stranger.waitForStarted(10000));
    EXPECT_FALSE(WaitForLoopbackPort(stranger, port, 1500));
    StopPeerProcess(stranger, 5000);
    StopPeerProcess(own, 5000);

    // A peer that ended (it could not bind, say) is seen at once, not after the time is up.
    QProcess ended;
    StartTiedToTest(ended, QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(WaitForLoopbackPort(ended, port, 120000));
    EXPECT_LT(timer.elapsed(), 60000);
    StopPeerProcess(ended, 5000);
}

// nginx on a port that this process holds fails to start instead of taking this process's
// listener for its own.
TEST(PeerProcessTest, NginxOnATakenPortDoesNotStart)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    NginxServer nginx;
    nginx.setFixedPort(holder.serverPort());
    EXPECT_FALSE(nginx.start(QString()));
    nginx.setFixedPort(0);
    EXPECT_TRUE(nginx.start(QString())) << qPrintable(nginx.diagnostics());
    EXPECT_NE(nginx.port(), holder.serverPort());
}

} // namespace
