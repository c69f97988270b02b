// The PC/SC proxy client. Plain C at its surface: no exceptions, no Qt types, nothing logged.
#include "hostinfo/pcsc/ZlvPCSC.h"

#include "common/ZolvaneDirs.h"
#include "hostinfo/pcsc/PcscExchange.h"
#include "hostinfo/pcsc/PcscProtocol.h"
#include "hostinfo/pcsc/PcscSocket.h"

#include <atomic>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Atomic, so that a test may change the waits while another thread is in an exchange.
std::atomic<int> s_queryWaitMs{10000};
std::atomic<int> s_exchangeWaitMs{30000};

// The shared log-level word and its file.
int* s_logLevel = nullptr;
// -1 while no file is open. The descriptor is set before s_logLevel, and ZlvPCSCFreeShm resets
// both.
int s_shmFd = -1;

// ZlvPCSCConnect and ZlvPCSCTransaction return these numbers unchanged, so they are part of the
// public interface.
enum ExchangeResult { EXCHANGE_OK = 0, EXCHANGE_NO_CONNECTION = 1, EXCHANGE_CARD_ERROR = 2, EXCHANGE_FAILED = -1 };

using Pcsc::receiveAll;
using Pcsc::sendAll;

// A timeout gives false. A signal starts the wait again with the full time. A hang-up also counts
// as ready, and the read that follows then reports it.
bool waitReadable(int sock, int timeoutMs)
{
    pollfd entry = {sock, POLLIN, 0};
    int ready;
    do
        ready = poll(&entry, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Header and payload go out as two sends. After a failure part of the message may already be on
// its way, so the socket is no use for another one.
bool sendMessage(int sock, PcscMessageType type, const void* payload, uint32_t length)
{
    const ZlvPCSCHeader header = {kPcscMagic, length, type};
    return sendAll(sock, &header, sizeof header) && (length == 0 || sendAll(sock, payload, length));
}

bool receiveHeader(int sock, int timeoutMs, ZlvPCSCHeader* header)
{
    // A wrong magic fails here, before a caller looks at the type or length.
    return waitReadable(sock, timeoutMs) && receiveAll(sock, header, sizeof *header) && header->magic == kPcscMagic;
}

// Connect and transaction: a reply of the expected type into the caller's buffer, or a status.
int exchange(int sock, PcscMessageType request, const void* payload, uint32_t length, PcscMessageType replyType,
             void* reply, int* replyLength)
{
    // Checked before anything is sent, so a bad argument leaves the stream untouched. A negative
    // capacity must stop here: the cast further down would turn -1 into 4294967295 and let any
    // length pass.
    if (!reply || !replyLength || *replyLength < 0 || !sendMessage(sock, request, payload, length))
        return EXCHANGE_FAILED;
    ZlvPCSCHeader header;
    if (!receiveHeader(sock, s_exchangeWaitMs, &header))
        return EXCHANGE_FAILED;
    if (header.type == PCSC_STATUS) {
        // Any other length would leave the stream out of step with the next header.
        uint32_t status = 0;
        if (header.length != sizeof status || !receiveAll(sock, &status, sizeof status))
            return EXCHANGE_FAILED;
        if (status == PCSC_STATUS_NO_CONNECTION)
            return EXCHANGE_NO_CONNECTION;
        // A card error has a meaning only for a transmit; in answer to a connect it counts as a
        // plain failure, like an unknown status.
        if (status == PCSC_STATUS_CARD_ERROR && request == PCSC_TRANSMIT)
            return EXCHANGE_CARD_ERROR;
        return EXCHANGE_FAILED;
    }
    // With a capacity of 258, a reply of 300 bytes is refused and stays unread in the socket,
    // where the next exchange would take it for a header. The caller's length is left as it was.
    if (header.type != replyType || header.length > uint32_t(*replyLength))
        return EXCHANGE_FAILED;
    if (header.length > 0 && !receiveAll(sock, reply, header.length))
        return EXCHANGE_FAILED;
    *replyLength = int(header.length);
    return EXCHANGE_OK;
}

int copyPath(const QString& path, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    const QByteArray bytes = path.toUtf8();
    // One byte is kept for the NUL, so a size of 8 copies at most 7 bytes. The cut counts bytes
    // and may fall inside a multi-byte UTF-8 character.
    const int count = qMin(size - 1, bytes.size());
    memcpy(buffer, bytes.constData(), size_t(count));
    buffer[count] = '\0';
    return 0;
}

// pcscd runs when its socket and its public or pid file are readable in one of its directories.
bool pcscdRuns()
{
    static const char* const kDirectories[] = {"/var/run/", "/var/run/pcscd/", "/run/"};
    for (const char* directory : kDirectories) {
        char path[4096];
        const auto readable = [&](const char* file) {
            // snprintf returns the length it needed, so a result below the buffer size means that
            // the path was not cut.
            return snprintf(path, sizeof path, "%s%s", directory, file) < int(sizeof path) && access(path, R_OK) == 0;
        };
        if (readable("pcscd.comm") && (readable("pcscd.pub") || readable("pcscd.pid")))
            return true;
    }
    return false;
}

} // namespace

// Applies to waits that start afterwards; a poll already running keeps its old timeout.
void ZlvPCSCSetWaits(int queryMs, int exchangeMs)
{
    s_queryWaitMs = queryMs;
    s_exchangeWaitMs = exchangeMs;
}

int ZlvPCSCQueryOn(int sock, char** names, int* length)
{
    if (!names || !length || !sendMessage(sock, PCSC_LIST_READERS, nullptr, 0))
        return -1;
    ZlvPCSCHeader header;
    // Even an empty list has its closing NUL, so a length of 0 is invalid. The upper limit is
    // checked before the length is used to allocate memory.
    if (!receiveHeader(sock, s_queryWaitMs, &header) || header.type != PCSC_READER_LIST || header.length == 0
        || header.length > kPcscMaxPayload)
        return -1;
    char* list = static_cast<char*>(malloc(header.length));
    if (!list)
        return -1;
    // The outputs are set only once the whole list has arrived, so after a failure the caller has
    // nothing to free.
    if (!receiveAll(sock, list, header.length)) {
        free(list);
        return -1;
    }
    *names = list;
    *length = int(header.length);
    return 0;
}

extern "C" {

int ZlvPCSCInit(void)
{
    char path[4096];
    ZlvPCSCSocketPath(path, sizeof path);
    sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const size_t pathLength = strlen(path);
    // A path cut to fit would reach another socket.
    if (pathLength == 0 || pathLength >= sizeof address.sun_path)
        return -1;
    memcpy(address.sun_path, path, pathLength + 1);
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    // Counts the address up to and including the NUL: on Linux sun_path starts at offset 2, so a
    // path of 20 bytes gives 2 + 20 + 1 = 23.
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + pathLength + 1);
    int rc;
    do
        rc = connect(sock, reinterpret_cast<const sockaddr*>(&address), size);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        close(sock);
        return -1;
    }
    return sock;
}

int ZlvPCSCFini(int sock)
{
    return close(sock);
}

int ZlvPCSCQuery(char** names, int* length)
{
    const int sock = ZlvPCSCInit();
    if (sock < 0)
        return -1;
    const int rc = ZlvPCSCQueryOn(sock, names, length);
    close(sock);
    return rc;
}

int ZlvPCSCConnect(int sock, const char* reader, void* reply, int* replyLength)
{
    if (!reader)
        return -1;
    // The NUL is sent and counted too, which leaves 65535 bytes for the longest name.
    const size_t size = strlen(reader) + 1;
    if (size > kPcscMaxPayload)
        return -1;
    return exchange(sock, PCSC_CONNECT, reader, uint32_t(size), PCSC_CONNECT_REPLY, reply, replyLength);
}

int ZlvPCSCTransaction(int sock, const void* command, int commandLength, void* reply, int* replyLength)
{
    // A null command is accepted with length 0; sendMessage then sends the header alone.
    if (commandLength < 0 || uint32_t(commandLength) > kPcscMaxPayload || (commandLength > 0 && !command))
        return -1;
    return exchange(sock, PCSC_TRANSMIT, command, uint32_t(commandLength), PCSC_TRANSMIT_REPLY, reply, replyLength);
}

int ZlvPCSCPollEvent(int monitor)
{
    char events[256];
    // The bytes are read and dropped, so several notifications waiting together count as one
    // event. MSG_DONTWAIT keeps the call from blocking on a blocking socket.
    const ssize_t got = recv(monitor, events, sizeof events, MSG_DONTWAIT);
    if (got > 0)
        return 1;
    if (got == 0)
        return -1;
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

int ZlvPCSCInitMonitor(const char* proxyProgram)
{
    if (!proxyProgram || access(proxyProgram, X_OK) != 0 || !pcscdRuns())
        return -1;
    // Everything the child needs is made before the fork: it only calls what is safe there.
    char socketPath[4096];
    char shmPath[4096];
    ZlvPCSCSocketPath(socketPath, sizeof socketPath);
    ZlvPCSCShmPath(shmPath, sizeof shmPath);

    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(ends[0]);
        close(ends[1]);
        return -1;
    }
    if (child == 0) {
        close(ends[0]);
        // The copies made by dup2 do not carry close-on-exec, so the proxy keeps the socket as its
        // standard input and output while the original descriptor goes away.
        if (dup2(ends[1], STDIN_FILENO) < 0 || dup2(ends[1], STDOUT_FILENO) < 0)
            _exit(1);
        rlimit limit;
        const long last = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? long(limit.rlim_cur) : 1024;
        // Where close_range is not available, the loop closes the descriptors one by one from the
        // limit down to 3.
        if (close_range(3, ~0u, 0) != 0)
            for (long fd = last; fd >= 3; --fd)
                close(int(fd));
        // The second 1 keeps the standard descriptors; with 0, daemon() would put /dev/null in
        // place of the socket just set up.
        if (daemon(1, 1) != 0)
            _exit(1);
        execlp(proxyProgram, "zlv_pcsc_proxy", socketPath, shmPath, static_cast<char*>(nullptr));
        _exit(1);
    }
    // If the parent kept this copy open, ZlvPCSCPollEvent would never see the end of the stream
    // after the proxy exits.
    close(ends[1]);
    int status;
    // The direct child ends as soon as daemon() forks, so this wait is short and leaves no zombie.
    // Its status is not used: a failed exec shows later, when ZlvPCSCPollEvent gives -1.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return ends[0];
}

int ZlvPCSCSetLogLevel(int level)
{
    // Once the file is mapped, a new level is a single store; the steps below run again only after
    // ZlvPCSCFreeShm.
    if (s_logLevel) {
        *s_logLevel = level;
        return 0;
    }
    if (s_shmFd < 0) {
        char path[4096];
        ZlvPCSCShmPath(path, sizeof path);
        s_shmFd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (s_shmFd < 0)
            return -1;
    }
    // The write comes before the mapping because it gives a new file its length: touching a mapped
    // page of an empty file raises SIGBUS.
    if (lseek(s_shmFd, 0, SEEK_SET) != 0 || write(s_shmFd, &level, sizeof level) != ssize_t(sizeof level))
        return -1;
    void* word = mmap(nullptr, sizeof level, PROT_READ | PROT_WRITE, MAP_SHARED, s_shmFd, 0);
    if (word == MAP_FAILED)
        return -1;
    s_logLevel = static_cast<int*>(word);
    return *s_logLevel == level ? 0 : -1;
}

// Resets both variables, so a later ZlvPCSCSetLogLevel opens and maps the file afresh. The file
// itself stays, and a call with nothing open gives 0.
int ZlvPCSCFreeShm(void)
{
    if (s_logLevel)
        munmap(s_logLevel, sizeof *s_logLevel);
    s_logLevel = nullptr;
    const int rc = s_shmFd >= 0 ? close(s_shmFd) : 0;
    s_shmFd = -1;
    return rc;
}

int ZlvPCSCBinPath(char* buffer, int size)
{
    return copyPath(ZolvaneDirs::getPCSCBinPath(), buffer, size);
}

int ZlvPCSCShmPath(char* buffer, int size)
{
    return copyPath(ZolvaneDirs::getPCSCShmPath(), buffer, size);
}

int ZlvPCSCSocketPath(char* buffer, int size)
{
    return copyPath(ZolvaneDirs::getPCSCSocketPath(), buffer, size);
}

} // extern "C"
