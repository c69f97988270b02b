/*
 * Finds out whether this process holds an established TCP connection to a given remote port, by
 * matching the inodes of its own sockets against the kernel's TCP tables. The links under self/fd
 * give the set of inodes; the IPv4 table, then the IPv6 one, is searched for a row with that port,
 * that state and one of those inodes. The inode is needed because the tables list sockets of other
 * processes too. When the descriptors or both tables cannot be read, the answer is true.
 */
#include "http/TcpConnections.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

constexpr int kEstablished = 0x01;

QSet<quint64> ownSocketInodes(const QString& procRoot, bool* readable)
{
    QSet<quint64> inodes;
    const QDir fdDir(procRoot + QStringLiteral("/self/fd"));
    *readable = fdDir.isReadable();
    // The links to sockets have no target in the file system, and Qt lists such dangling links
    // only with QDir::System.
    const QStringList fds = fdDir.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& fd : fds) {
        const QString target = QFileInfo(fdDir.filePath(fd)).symLinkTarget();
        // Qt returns the target as an absolute path, so only the part after the last slash is the
        // kernel's "socket:[12345]".
        const QString name = target.mid(target.lastIndexOf(QLatin1Char('/')) + 1);
        if (!name.startsWith(QLatin1String("socket:[")) || !name.endsWith(QLatin1Char(']')))
            continue;
        bool ok = false;
        // The prefix has 8 characters and the bracket 1: "socket:[12345]" has 14, so 5 are taken
        // from position 8, giving 12345.
        const quint64 inode = name.mid(8, name.size() - 9).toULongLong(&ok);
        if (ok)
            inodes.insert(inode);
    }
    return inodes;
}

// Lines of /proc/<pid>/net/tcp{,6}: "sl local rem st tx:rx tr:when retr uid timeout inode ...",
// addresses as hex "ADDR:PORT".
bool tableHasConnection(const QString& path, quint16 remotePort, const QSet<quint64>& inodes, bool* readable)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *readable = true;
    file.readLine();
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 10)
            continue;
        const QByteArray& remote = fields[2];
        const int colon = remote.lastIndexOf(':');
        bool okPort = false, okState = false, okInode = false;
        // The port is hexadecimal: "0100007F:01BB" gives 0x01BB, which is 443.
        const uint port = remote.mid(colon + 1).toUInt(&okPort, 16);
        const int state = fields[3].toInt(&okState, 16);
        const quint64 inode = fields[9].toULongLong(&okInode);
        if (colon < 0 || !okPort || !okState || !okInode)
            continue;
        if (port == remotePort && state == kEstablished && inodes.contains(inode))
            return true;
    }
    return false;
}

} // namespace

bool HasEstablishedTcpConnection(quint16 remotePort, const QString& procRoot)
{
    bool fdsReadable = false;
    const QSet<quint64> inodes = ownSocketInodes(procRoot, &fdsReadable);
    if (!fdsReadable)
        return true;
    bool tableReadable = false;
    // One readable table is enough for an answer: with IPv6 off and no match in tcp, the result is
    // false.
    if (tableHasConnection(procRoot + QStringLiteral("/self/net/tcp"), remotePort, inodes, &tableReadable) ||
        tableHasConnection(procRoot + QStringLiteral("/self/net/tcp6"), remotePort, inodes, &tableReadable))
        return true;
    return !tableReadable;
}
