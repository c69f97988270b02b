/*
 * Gives clients on a Unix socket access to the smart card readers of the PC/SC service and
 * announces reader changes. runPcscProxy waits on standard input and the listening socket; each
 * accepted client gets a ClientSession on its own thread, which answers one request after another.
 * A separate watcher thread writes a byte to standard output when a reader or card changes, so log
 * lines must go to standard error. The threads share the mapped log level and the stop flag. Input
 * or end of file on standard input ends the loop, after which the socket is removed and the
 * watcher joined.
 */
#include "platform/pcscproxy/PcscProxy.h"

#include "hostinfo/pcsc/PcscProtocol.h"
#include "hostinfo/pcsc/PcscSocket.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Log levels as the trace log counts them; the shared word says up to which one is written.
enum LogLevel { L_ERROR = 0, L_INFO = 2, L_DEBUG = 3 };

// Null until the file could be mapped. It is set once and that mapping is not removed again, so
// threads may read through it without a lock. The word is volatile because another process can
// change it.
std::atomic<const volatile int*> s_logLevel{nullptr};
// Set before the first thread starts and only read afterwards, so it needs no lock.
const char* s_shmPath = nullptr;
std::atomic<bool> s_stopping{false};

void mapLogLevel();

// Declared apart from the definition to carry the attribute, which lets the compiler check the
// arguments from the third on against the format in the second.
void logLine(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logLine(int level, const char* format, ...)
{
    // Errors have level 0 and are written even when no level is mapped. Otherwise the word
    // decides: with 2 in it L_INFO is written and L_DEBUG, being 3, is not.
    if (level > 0) {
        if (!s_logLevel)
            mapLogLevel();
        const volatile int* word = s_logLevel;
        if (!word || *word < level)
            return;
    }
    va_list args;
    va_start(args, format);
    fprintf(stderr, "zlv_pcsc_proxy: ");
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

// The client may write the file after the proxy started: it is mapped once it holds the word.
void mapLogLevel()
{
    const int fd = open(s_shmPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info;
    // A file shorter than the word is left for a later call: mapping an empty file and reading
    // from it would raise SIGBUS.
    if (fstat(fd, &info) == 0 && info.st_size >= off_t(sizeof(int))) {
        void* word = mmap(nullptr, sizeof(int), PROT_READ, MAP_SHARED, fd, 0);
        const volatile int* expected = nullptr;
        // Several threads may get here at once. The first to store its pointer wins, and the
        // others remove their own mapping. The mapping in use outlives the close below.
        if (word != MAP_FAILED && !s_logLevel.compare_exchange_strong(expected, static_cast<const int*>(word)))
            munmap(word, sizeof(int));
    }
    close(fd);
}

using Pcsc::receiveAll;
using Pcsc::sendAll;

// Sends the header and then the payload, if there is one. False means the connection failed; the
// handlers pass it up to run(), which ends the session.
bool reply(int fd, PcscMessageType type, const void* payload, uint32_t length)
{
    const ZlvPCSCHeader header = {kPcscMagic, length, type};
    return sendAll(fd, &header, sizeof header) && (length == 0 || sendAll(fd, payload, length));
}

bool replyStatus(int fd, PcscStatus status)
{
    // Copied into a fixed 32-bit number, so the payload has four bytes whatever size the enum has.
    const uint32_t code = status;
    return reply(fd, PCSC_STATUS, &code, sizeof code);
}

// One client: its own context and at most one card connection.
class ClientSession {
public:
    explicit ClientSession(int fd) : m_fd(fd) {}
    // The card goes before the context it was opened in, and is left as it is rather than reset.
    // The session owns the descriptor and closes it here, on whichever path run() returned.
    ~ClientSession()
    {
        if (m_card)
            SCardDisconnect(m_card, SCARD_LEAVE_CARD);
        if (m_context)
            SCardReleaseContext(m_context);
        close(m_fd);
    }

    // Handles one request at a time on one thread, so the card members need no lock. It returns
    // when the client hangs up, a transfer fails or a handler gives false. Without a context the
    // client is dropped with no reply.
    void run()
    {
        const LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_context);
        if (rc != SCARD_S_SUCCESS) {
            logLine(L_ERROR, "SCardEstablishContext: %s", pcsc_stringify_error(rc));
            m_context = 0;
            return;
        }
        ZlvPCSCHeader header;
        while (receiveAll(m_fd, &header, sizeof header)) {
            // The length comes from the client, so it is checked before a buffer of that size is
            // allocated.
            if (header.magic != kPcscMagic || header.length > kPcscMaxPayload) {
                logLine(L_ERROR, "client message with magic 0x%08x and length %u refused", header.magic, header.length);
                return;
            }
            std::vector<unsigned char> payload(header.length);
            if (header.length > 0 && !receiveAll(m_fd, payload.data(), payload.size()))
                return;
            if (!handle(PcscMessageType(header.type), payload))
                return;
        }
    }

private:
    bool handle(PcscMessageType type, const std::vector<unsigned char>& payload)
    {
        switch (type) {
        case PCSC_LIST_READERS:
            return listReaders();
        case PCSC_CONNECT:
            return connectReader(payload);
        case PCSC_TRANSMIT:
            return transmit(payload);
        default:
            logLine(L_ERROR, "client message of type %u refused", unsigned(type));
            return false;
        }
    }

    bool listReaders()
    {
        DWORD size = 0;
        // The first call only asks for the size and the second fills the buffer. If the list grows
        // in between, the second call can fail, and the client then gets an empty list.
        LONG rc = SCardListReaders(m_context, nullptr, nullptr, &size);
        std::vector<char> names;
        if (rc == SCARD_S_SUCCESS) {
            names.resize(size);
            rc = SCardListReaders(m_context, nullptr, names.data(), &size);
            names.resize(size);
        }
        // The list is a run of names, each ended by a zero byte, with one more zero at the end: a
        // reader named "A" takes three bytes. Fewer than two bytes hold no name, so the reply
        // becomes a single zero. Having no reader is normal and not logged.
        if (rc != SCARD_S_SUCCESS || names.size() < 2) {
            if (rc != SCARD_E_NO_READERS_AVAILABLE && rc != SCARD_S_SUCCESS)
                logLine(L_ERROR, "SCardListReaders: %s", pcsc_stringify_error(rc));
            names.assign(1, '\0');
        }
        logLine(L_DEBUG, "reader list of %zu bytes", names.size());
        return reply(m_fd, PCSC_READER_LIST, names.data(), uint32_t(names.size()));
    }

    bool connectReader(const std::vector<unsigned char>& payload)
    {
        // The payload is used as a C string below, so it must bring its own final zero. A bad one
        // gets a status reply and leaves an open card connected.
        if (payload.empty() || payload.back() != '\0')
            return replyStatus(m_fd, PCSC_STATUS_NO_CONNECTION);
        const char* reader = reinterpret_cast<const char*>(payload.data());
        // A session holds one card at most. The old one is given up before the new connection is
        // tried, so a failed attempt leaves none.
        if (m_card) {
            SCardDisconnect(m_card, SCARD_LEAVE_CARD);
            m_card = 0;
        }
        // Offers both protocols; the one agreed on is kept in m_protocol, which transmit() needs
        // later.
        LONG rc = SCardConnect(m_context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &m_card,
                               &m_protocol);
        unsigned char atr[MAX_ATR_SIZE];
        DWORD atrLength = sizeof atr;
        if (rc == SCARD_S_SUCCESS) {
            DWORD state = 0, protocol = 0;
            rc = SCardStatus(m_card, nullptr, nullptr, &state, &protocol, atr, &atrLength);
        }
        if (rc != SCARD_S_SUCCESS) {
            logLine(L_INFO, "connect to \"%s\": %s", reader, pcsc_stringify_error(rc));
            // When the connection worked but the status query failed, there is still a handle to
            // close. Zeroing it makes a later transmit() answer that there is no connection.
            if (m_card)
                SCardDisconnect(m_card, SCARD_LEAVE_CARD);
            m_card = 0;
            return replyStatus(m_fd, PCSC_STATUS_NO_CONNECTION);
        }
        logLine(L_DEBUG, "connected to \"%s\"", reader);
        return reply(m_fd, PCSC_CONNECT_REPLY, atr, uint32_t(atrLength));
    }

    bool transmit(const std::vector<unsigned char>& command)
    {
        if (!m_card)
            return replyStatus(m_fd, PCSC_STATUS_NO_CONNECTION);
        const SCARD_IO_REQUEST* pci = m_protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        // Large enough for an extended-length response; only the part the card filled is sent
        // back.
        std::vector<unsigned char> response(MAX_BUFFER_SIZE_EXTENDED);
        DWORD length = DWORD(response.size());
        const LONG rc = SCardTransmit(m_card, pci, command.data(), DWORD(command.size()), nullptr, response.data(),
                                      &length);
        if (rc != SCARD_S_SUCCESS) {
            logLine(L_INFO, "transmit: %s", pcsc_stringify_error(rc));
            // A failed command does not end the session or drop the handle; the client may go on
            // or connect again.
            return replyStatus(m_fd, PCSC_STATUS_CARD_ERROR);
        }
        return reply(m_fd, PCSC_TRANSMIT_REPLY, response.data(), uint32_t(length));
    }

    int m_fd;
    SCARDCONTEXT m_context = 0;
    SCARDHANDLE m_card = 0;
    DWORD m_protocol = 0;
};

// Asks the kernel who is at the other end. With the proxy running as user 1000, peers with uid 0
// or 1000 are accepted and 1001 is refused, as is a peer whose identity cannot be read.
bool trustedPeer(int fd)
{
    ucred peer;
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && (peer.uid == 0 || peer.uid == getuid());
}

// Reader and card changes, one byte each on the monitor socket.
void watchReaders(int monitor)
{
    SCARDCONTEXT context;
    // Without a context the watcher ends quietly. Clients are still served, but no changes are
    // announced.
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return;
    std::vector<std::string> readers;
    std::vector<SCARD_READERSTATE> states;
    bool relist = true;
    while (!s_stopping) {
        if (relist) {
            readers.clear();
            DWORD size = 0;
            if (SCardListReaders(context, nullptr, nullptr, &size) == SCARD_S_SUCCESS) {
                std::vector<char> names(size);
                if (SCardListReaders(context, nullptr, names.data(), &size) == SCARD_S_SUCCESS)
                    for (const char* name = names.data(); *name; name += strlen(name) + 1)
                        readers.emplace_back(name);
            }
            states.assign(readers.size() + 1, SCARD_READERSTATE());
            // The first entry is the pseudo-reader through which PC/SC reports readers that come
            // or go; real readers follow at i + 1. Their szReader pointers lead into the strings
            // of readers, so the two vectors must be rebuilt together.
            states[0].szReader = "\\\\?PnP?\\Notification";
            states[0].dwCurrentState = SCARD_STATE_UNAWARE;
            for (size_t i = 0; i < readers.size(); ++i) {
                states[i + 1].szReader = readers[i].c_str();
                states[i + 1].dwCurrentState = SCARD_STATE_UNAWARE;
            }
            // The first call only learns the present states.
            SCardGetStatusChange(context, 0, states.data(), DWORD(states.size()));
            // What was just seen becomes the known state, without the changed bit. The next call
            // then waits for a real difference instead of returning at once.
            for (SCARD_READERSTATE& state : states)
                state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
            relist = false;
        }
        // Waits a second at most, so that s_stopping is looked at even when nothing happens.
        const LONG rc = SCardGetStatusChange(context, 1000, states.data(), DWORD(states.size()));
        if (rc == SCARD_E_TIMEOUT)
            continue;
        if (rc != SCARD_S_SUCCESS) {
            logLine(L_ERROR, "SCardGetStatusChange: %s", pcsc_stringify_error(rc));
            // Keeps a lasting failure from turning into a busy loop.
            sleep(1);
            relist = true;
            continue;
        }
        // Only a change of the pseudo-reader calls for a new list; a card going in or out leaves
        // it as it is.
        relist = states[0].dwEventState & SCARD_STATE_CHANGED;
        for (SCARD_READERSTATE& state : states)
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        // One byte per wake-up, not per reader: two readers changing together give a single byte,
        // which does not say what changed.
        const char event = 'E';
        if (!sendAll(monitor, &event, 1))
            break;
    }
    SCardReleaseContext(context);
}

int listenOn(const char* path)
{
    sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The comparison leaves room for the final zero. On Linux sun_path has 108 bytes, so 107
    // characters are the most that fit and the strcpy below stays within bounds.
    if (strlen(path) >= sizeof address.sun_path) {
        logLine(L_ERROR, "socket path too long: %s", path);
        return -1;
    }
    strcpy(address.sun_path, path);
    struct stat info;
    // A stale socket of an earlier run; anything else at the path stays.
    if (lstat(path, &info) == 0 && S_ISSOCK(info.st_mode))
        unlink(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The socket file is created by bind, so the mask must already keep other users out at that
    // moment; a chmod afterwards would leave a gap. The mask belongs to the whole process and is
    // put back at once, before any thread runs.
    const mode_t previous = umask(0077);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(previous);
    if (!bound || chmod(path, 0600) != 0 || listen(fd, 16) != 0) {
        logLine(L_ERROR, "cannot listen on %s: %s", path, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int runPcscProxy(const char* socketPath, const char* shmPath)
{
    s_shmPath = shmPath;
    mapLogLevel();
    const int listener = listenOn(socketPath);
    if (listener < 0)
        return 1;
    std::thread watcher(watchReaders, STDOUT_FILENO);
    logLine(L_INFO, "listening on %s", socketPath);

    pollfd entries[2] = {{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    while (true) {
        if (poll(entries, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Looked at before the listener, so a stop wins over a client that is waiting at the same
        // time.
        if (entries[0].revents) {
            // The monitor socket carries nothing towards the proxy: any byte or its end stops it.
            break;
        }
        if (entries[1].revents & POLLIN) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            if (!trustedPeer(client)) {
                logLine(L_ERROR, "client of another user refused");
                close(client);
                continue;
            }
            // The thread is detached and owns the client from here on: the temporary ClientSession
            // closes the descriptor when run() returns.
            std::thread([client] { ClientSession(client).run(); }).detach();
        }
    }
    // Must come before the join, as the watcher leaves its loop only on this flag or a failed
    // send. The join can take about a second, the length of its wait.
    s_stopping = true;
    close(listener);
    unlink(socketPath);
    watcher.join();
    logLine(L_INFO, "stopped");
    return 0;
}
