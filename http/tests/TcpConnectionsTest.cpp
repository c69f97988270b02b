/*
 * Checks HasEstablishedTcpConnection against a made-up proc tree in a temporary directory, passed
 * as the root, so the machine's real sockets play no part. The table-driven test builds one tree
 * per row; the other test points at a root that does not exist.
 */
#include "http/TcpConnections.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

const char kHeader[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// A proc tree with one socket of this process (inode 4242) and the given table lines.
void makeProcTree(const QString& root, const QByteArray& tcp, const QByteArray& tcp6)
{
    QDir().mkpath(root + "/self/fd");
    QDir().mkpath(root + "/self/net");
    // A dangling link is enough: the inode is in the target's text, and no such file has to exist.
    QFile::link("socket:[4242]", root + "/self/fd/7");
    QFile::link("/dev/null", root + "/self/fd/0");
    QFile t(root + "/self/net/tcp");
    t.open(QIODevice::WriteOnly);
    t.write(kHeader + tcp);
    QFile t6(root + "/self/net/tcp6");
    t6.open(QIODevice::WriteOnly);
    t6.write(kHeader + tcp6);
}

} // namespace

TEST(TcpConnectionsTest, OnlyOwnEstablishedConnectionsToThePortCount)
{
    // Remote port 0x1F90 = 8080; state 01 established, 08 close-wait.
    struct Row {
        const char* name;
        QByteArray tcp;
        QByteArray tcp6;
        bool expected;
    };
    const Row rows[] = {
        {"established", "   0: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 4242 1\n", "", true},
        {"server closed", "   0: 0100007F:A1B2 0100007F:1F90 08 00000000:00000000 00:00000000 00000000     0        0 4242 1\n", "", false},
        {"other process", "   0: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 9999 1\n", "", false},
        {"other port", "   0: 0100007F:A1B2 0100007F:0050 01 00000000:00000000 00:00000000 00000000     0        0 4242 1\n", "", false},
        {"over IPv6", "",
         "   0: 00000000000000000000000001000000:A1B2 00000000000000000000000001000000:1F90 01 00000000:00000000 "
         "00:00000000 00000000     0        0 4242 1\n",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh directory per row, since QFile::link does not replace an existing link.
        QTemporaryDir dir;
        makeProcTree(dir.path(), row.tcp, row.tcp6);
        EXPECT_EQ(HasEstablishedTcpConnection(8080, dir.path()), row.expected);
    }
}

TEST(TcpConnectionsTest, UnreadableTablesLeaveTheAnswerToOtherEvidence)
{
    QTemporaryDir dir;
    // With neither table readable the answer is true, so true alone does not prove a connection.
    EXPECT_TRUE(HasEstablishedTcpConnection(8080, dir.path() + "/missing"));
}
