/*
 * Hands an opened file from one process to another through a Unix socket. The requester calls
 * InitAsClient, which binds and listens, then ReceiveDescriptor, which runs RequestDispatcher,
 * accepts one connection, checks the peer's user and unpacks the descriptor. The sender calls
 * InitAsServer, which connects, then OpenAndSend. m_State records which role the object took, and
 * both transfer methods refuse to run in the wrong one. Close() drops the socket and returns the
 * object to STATE_IDLE; setup failures reach it through Fail().
 */
#include "diskimage/IPCFileOpen.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/Logger.h"
#include "diskimage/IDiskImage.h"
#include "diskimage/SendThread.h"

#define IPC_LOG(...) ZLV_LOG(0, "IPCFileOpenServ", __VA_ARGS__)

namespace {

constexpr int kBacklog = 50;
// Room for more descriptors than one sender should pass, so that extra ones arrive and are
// closed here rather than anywhere else.
constexpr int kMaxDescriptors = 8;

// False when the path does not fit; a shortened path would name another socket.
bool MakeAddress(const QString& path, sockaddr_un& address)
{
    const QByteArray name = path.toLocal8Bit();
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The >= keeps one byte for the terminating zero that the memset left in place. With Linux's
    // 108-byte sun_path, a 107-byte name passes and a 108-byte one is refused.
    if ((size_t)name.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(address.sun_path, name.constData(), (size_t)name.size());
    return true;
}

int OpenMode(uint32_t flags)
{
    const bool read = flags & DIMG_OPEN_READ;
    const bool write = flags & DIMG_OPEN_WRITE;
    if (read && write)
        return O_RDWR;
    return write ? O_WRONLY : O_RDONLY;
}

}  // namespace

// Allocated and bound to a reference, so no static destructor runs on it while the process exits.
CSendThread& CIPCFileOpen::m_Thread = *new CSendThread;

CIPCFileOpen::CIPCFileOpen() = default;

CIPCFileOpen::~CIPCFileOpen()
{
    Close();
}

DiskImageResult CIPCFileOpen::Fail(DiskImageResult code)
{
    // Close() may change errno, so callers log it first. It also resets the state, and a new Init
    // call is needed before another transfer.
    Close();
    return code;
}

DiskImageResult CIPCFileOpen::InitAsClient(const QString& socketPath)
{
    m_State = STATE_REQUESTER;
    QString path = socketPath;
    if (path.isEmpty()) {
        // A private directory: nobody else can put a socket in our place or connect to ours.
        char dir[] = "/tmp/.zlv_sock_XXXXXX";
        if (!mkdtemp(dir)) {
            IPC_LOG("Bind() failed. Error %d", errno);
            return Fail(DiskImageResult::IpcBind);
        }
        // Stored before the socket exists, so that a failure in a later step removes the directory
        // through Close().
        m_PrivateDir = QString::fromLocal8Bit(dir);
        path = m_PrivateDir + QLatin1String("/socket");
    }
    m_Socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_Socket < 0) {
        IPC_LOG("Error creating socket: %d", errno);
        return Fail(DiskImageResult::IpcSocket);
    }
    sockaddr_un address;
    if (!MakeAddress(path, address) || bind(m_Socket, (const sockaddr*)&address, sizeof(address)) != 0) {
        IPC_LOG("Bind() failed. Error %d", errno);
        return Fail(DiskImageResult::IpcBind);
    }
    // Set only after bind() succeeded: when it fails because the path is taken, Close() must not
    // delete somebody else's file.
    m_SocketPath = path;   // from here on Close() removes the socket file
    if (listen(m_Socket, kBacklog) != 0) {
        IPC_LOG("listen() failed. Error %d", errno);
        return Fail(DiskImageResult::IpcListen);
    }
    return DiskImageResult::Ok;
}

DiskImageResult CIPCFileOpen::ReceiveDescriptor(const QString& path, uint32_t flags, int* fd)
{
    if (!fd)
        return DiskImageResult::MissingArg;
    if (m_State != STATE_REQUESTER)
        return DiskImageResult::IpcState;
    *fd = -1;
    // The socket is already listening, so a sender may connect before accept4() runs and waits in
    // the backlog. A refusal returns without Close(), which leaves the requester listening for
    // another try.
    DiskImageResult code = RequestDispatcher(path, flags);
    if (code != DiskImageResult::Ok)
        return code;

    int connection;
    do
        connection = accept4(m_Socket, nullptr, nullptr, SOCK_CLOEXEC);
    while (connection < 0 && errno == EINTR);
    if (connection < 0) {
        IPC_LOG("accept() failed. Error %d", errno);
        return Fail(DiskImageResult::IpcAccept);
    }
    // The accepted connection replaces the listening socket, and the names on disk are no longer
    // needed. The socket file goes before its directory because rmdir() needs an empty one.
    close(m_Socket);
    m_Socket = connection;
    if (!m_SocketPath.isEmpty())
        unlink(m_SocketPath.toLocal8Bit().constData());
    m_SocketPath.clear();
    if (!m_PrivateDir.isEmpty())
        rmdir(m_PrivateDir.toLocal8Bit().constData());
    m_PrivateDir.clear();

    // Only root (the dispatcher) or ourselves may hand us a disk.
    ucred peer;
    socklen_t peerLength = sizeof(peer);
    if (getsockopt(m_Socket, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0) {
        IPC_LOG("accept() failed. Error %d", errno);
        return Fail(DiskImageResult::IpcAccept);
    }
    if (peer.uid != 0 && peer.uid != geteuid()) {
        IPC_LOG("SUO: Sender uid %u pid %d is not trusted", (unsigned)peer.uid, (int)peer.pid);
        return Fail(DiskImageResult::IpcAccept);
    }

    int error = 0;
    iovec data = {&error, sizeof(error)};
    union {
        cmsghdr align;
        char bytes[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
    } control;
    msghdr message;
    memset(&message, 0, sizeof(message));
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof(control.bytes);
    ssize_t received;
    do
        received = recvmsg(m_Socket, &message, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);
    if (received <= 0) {
        IPC_LOG("SUO: Error at receive message %u", received < 0 ? (unsigned)errno : 0u);
        return DiskImageResult::IpcReceive;
    }

    int descriptor = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len counts the header too. On 64-bit Linux one descriptor gives 20 - 16 = 4 bytes,
        // hence count 1.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received_fd;
            memcpy(&received_fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            // Each received number is already an open descriptor of this process, so those not
            // returned must be closed.
            if (descriptor < 0)
                descriptor = received_fd;
            else
                close(received_fd);
        }
    }
    // Without a descriptor the sender's error number goes to the log only; the caller sees
    // InvalidValue.
    if (descriptor < 0) {
        IPC_LOG("SUO: Error at other side %u", (unsigned)error);
        return DiskImageResult::InvalidValue;
    }
    *fd = descriptor;
    return DiskImageResult::Ok;
}

DiskImageResult CIPCFileOpen::InitAsServer(const QString& socketPath)
{
    // The names run against socket usage: this side connects, and InitAsClient is the side that
    // listens.
    m_State = STATE_SENDER;
    if (socketPath.isEmpty())
        return DiskImageResult::MissingArg;
    m_Socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_Socket < 0) {
        IPC_LOG("Error creating socket: %d", errno);
        return Fail(DiskImageResult::IpcSocket);
    }
    sockaddr_un address;
    int rc = -1;
    if (MakeAddress(socketPath, address)) {
        do
            rc = connect(m_Socket, (const sockaddr*)&address, sizeof(address));
        while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) {
        IPC_LOG("Connect() failed. Error %d", errno);
        return Fail(DiskImageResult::IpcConnect);
    }
    m_SocketPath = socketPath;
    return DiskImageResult::Ok;
}

DiskImageResult CIPCFileOpen::OpenAndSend(const QString& path, uint32_t flags, IPCFO_BLOCK mode)
{
    if (m_State != STATE_SENDER)
        return DiskImageResult::IpcState;
    // Ok here means handed over, not sent. The object must not be touched after Send(), as the
    // thread may already have deleted it.
    if (mode != IPCFO_BLOCKING) {
        m_Thread.Send(this, path, flags);
        return DiskImageResult::Ok;
    }
    if (m_Socket < 0)
        return DiskImageResult::IpcNoSocket;

    const int file = open(path.toUtf8().constData(), OpenMode(flags) | O_LARGEFILE | O_CLOEXEC);
    int error = 0;
    union {
        cmsghdr align;
        char bytes[CMSG_SPACE(sizeof(int))];
    } control;
    msghdr message;
    memset(&message, 0, sizeof(message));
    // The int is needed on success as well: a stream socket carries control data only together
    // with at least one ordinary byte.
    iovec data = {&error, sizeof(error)};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    // A failed open is still reported: the message goes out with the error number and no control
    // data, and the result is Ok if that send worked.
    if (file < 0) {
        error = errno;
        IPC_LOG("SUO: Cant open file %s error %u", path.toLocal8Bit().constData(), (unsigned)error);
    } else {
        memset(&control, 0, sizeof(control));
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof(control.bytes);
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &file, sizeof(int));
    }
    ssize_t sent;
    // A requester that went away must not take this process down with SIGPIPE.
    do
        sent = sendmsg(m_Socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (file >= 0)
        close(file);   // the requester holds its own copy now
    return sent == (ssize_t)sizeof(error) ? DiskImageResult::Ok : DiskImageResult::IpcSend;
}

void CIPCFileOpen::Close()
{
    // Tested before the state is reset below. A sender stores the path too, but the socket file
    // belongs to the requester. After a second call there is nothing left to release.
    if (m_State == STATE_REQUESTER && !m_SocketPath.isEmpty())
        unlink(m_SocketPath.toLocal8Bit().constData());
    if (!m_PrivateDir.isEmpty())
        rmdir(m_PrivateDir.toLocal8Bit().constData());
    m_PrivateDir.clear();
    m_SocketPath.clear();
    m_State = STATE_IDLE;
    if (m_Socket >= 0)
        close(m_Socket);
    m_Socket = -1;
}

DiskImageResult CIPCFileOpen::RequestDispatcher(const QString&, uint32_t)
{
    return DiskImageResult::NotImplemented;
}

DiskImageResult CIPCFileOpen::MountVolume(const QString&)
{
    return DiskImageResult::NotImplemented;
}

DiskImageResult CIPCFileOpen::UnmountVolume(const QString&)
{
    return DiskImageResult::NotImplemented;
}
