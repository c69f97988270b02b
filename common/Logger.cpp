// Trace logger. Any thread may log at any time and no lock is waited for but while lines are held:
// the state is a handful of atomics and fixed-size static buffers, and a line is built on the
// caller's stack. Nothing allocates but the masking of a line that may hold a secret. Each thread
// folds its own repeated lines; a file that reaches its size limit is renamed to its one old copy,
// or keeps its newest half where this process may not rename it, and never grows past the limit
// by more than a burst, whatever other processes do. Each process writes a regular file of its
// own user only (never through a link): root's in /var/log while no other user may write that
// folder, every other user's in its home. A message is one line, whatever text it carries.
#include "common/Logger.h"
#include "common/LogHold.h"

#include "common/BuildConfig.h"
#include "common/FrozenFs.h"
#include "common/SecretMask.h"

#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <initializer_list>
#include <mutex>
#include <pthread.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

int __log_level = 2;

namespace {

constexpr size_t kLineBuffer = 4096;
// The text of a line ends at index 4094 at the latest, so a line with its newline is at most 4095 bytes.
constexpr size_t kTextEnd = kLineBuffer - 2;
constexpr size_t kPathBuffer = 1024;
// "MM-DD hh:mm:ss.mmm ", the start of every line.
constexpr size_t kStampLength = 19;

// A log file that holds this much is renamed to its old copy (the path and ".1", replacing the
// one before) and a new file takes the lines: at most about twice this much on disk.
constexpr off_t kFileLimit = 50 * 1024 * 1024;
// What a full file that cannot be renamed keeps of its newest lines.
constexpr off_t kKeptWhenFull = kFileLimit / 2;
// Besides once a second, the size is checked after this many bytes, so that a burst of lines
// overshoots the limit by little.
constexpr int64_t kCheckEvery = 1024 * 1024;
// A thread writes one line at most this many more times a second as it is; beyond that its
// repeats are counted. A few retries stay readable with their times, a storm becomes a count.
constexpr unsigned kShownRepeats = 20;
constexpr uint64_t kFoldWindowMs = 1000;

std::atomic<int64_t> g_lastCheck{0};
std::atomic<int64_t> g_sinceCheck{0};
// The file reached its limit and this process could neither rename it nor make room in it: lines
// are dropped until it is renamed or replaced.
std::atomic<bool> g_full{false};
std::atomic<int> g_fd{-1};
std::atomic<int> g_inUse[2];
std::atomic<std::atomic<int>*> g_active{&g_inUse[0]};
std::atomic<int> g_console{1};
char g_dir[kPathBuffer];
char g_path[kPathBuffer];

std::atomic<log_writer_fn> g_writer{log_write_file};

// A descriptor number retired by log_set_file, kept open (pointing at /dev/null) so that a thread
// still holding the number never writes into an unrelated file that reused it.
std::atomic<int> g_spare{-1};

char g_userDir[kPathBuffer];
std::once_flag g_userDirOnce;

// Process and thread ids cached: each system call costs more than formatting the whole line.
// fork() gives the child new ids, so it clears them there.
std::atomic<pid_t> g_pid{0};
thread_local pid_t t_tid = 0;
std::once_flag g_atforkOnce;

// A thread's last line, kept to fold its repeats: a line equal to the one before it (all but the
// time stamp: level, category, ids and message) is written as it is up to kShownRepeats times
// within kFoldWindowMs, and counted beyond that. The count goes out as "last message repeated N
// times" under the same header with the next repeat after the window, before the thread's next
// other line, and when the thread ends; a count of one goes out as the line itself.
struct FoldState {
    char last[kLineBuffer];
    size_t length = 0;         // of `last`, which starts after the time stamp
    size_t headerLength = 0;   // where its message starts in `last`
    unsigned shown = 0;        // repeats written as they are in this window
    unsigned counted = 0;      // repeats not written
    char repeatStamp[kStampLength];  // of the last repeat counted
    uint64_t windowStart = 0;  // ticks

    ~FoldState();
};
thread_local FoldState t_fold;

// A private key whose BEGIN line this thread logged masks the key's lines that follow.
thread_local SecretMaskState t_mask;

void forget_ids_in_child()
{
    g_pid.store(0, std::memory_order_relaxed);
    t_tid = 0;
    // The repeats the parent counted are the parent's to write.
    t_fold.length = 0;
    t_fold.counted = 0;
}

pid_t cached_pid()
{
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        std::call_once(g_atforkOnce, [] { pthread_atfork(nullptr, nullptr, forget_ids_in_child); });
        pid = getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

pid_t cached_tid()
{
    if (t_tid == 0) {
        cached_pid();  // registers the fork handler before the first id is kept
        t_tid = pid_t(syscall(SYS_gettid));
    }
    return t_tid;
}

const char kStars[] = "* * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * * *\n";

struct ErrnoKeeper {
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
};

// Leaves the in-use counter balanced even when a writer throws, or log_set_writer would wait forever.
struct InUse {
    std::atomic<int>* counter;
    explicit InUse(std::atomic<int>* c) : counter(c) { counter->fetch_add(1); }
    ~InUse() { counter->fetch_sub(1); }
};

// Joins the parts into a path buffer, cut at its size.
void copy_cut(char (&out)[kPathBuffer], std::initializer_list<const char*> parts)
{
    size_t n = 0;
    for (const char* s : parts)
        for (; s && *s && n < kPathBuffer - 1; ++s)
            out[n++] = *s;
    out[n] = '\0';
}

void put2(char* p, int v)
{
    p[0] = char('0' + v / 10 % 10);
    p[1] = char('0' + v % 10);
}

// "MM-DD hh:mm:ss.mmm " in local time; returns its length (19).
size_t format_timestamp(char* out)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    put2(out, tm.tm_mon + 1);
    out[2] = '-';
    put2(out + 3, tm.tm_mday);
    out[5] = ' ';
    put2(out + 6, tm.tm_hour);
    out[8] = ':';
    put2(out + 9, tm.tm_min);
    out[11] = ':';
    put2(out + 12, tm.tm_sec);
    out[14] = '.';
    const int ms = int(tv.tv_usec / 1000);
    out[15] = char('0' + ms / 100);
    put2(out + 16, ms % 100);
    out[18] = ' ';
    return 19;
}

const char* after_last(const char* s, const char* separators)
{
    const char* r = s;
    for (const char* p = s; *p; ++p)
        if (strchr(separators, *p))
            r = p + 1;
    return r;
}

class LineBuilder {
public:
    explicit LineBuilder(char* buf) : m_buf(buf) {}

    void append(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        vappend(fmt, ap);
        va_end(ap);
    }

    void vappend(const char* fmt, va_list ap)
    {
        if (m_len >= kTextEnd)
            return;
        const int n = vsnprintf(m_buf + m_len, kTextEnd + 1 - m_len, fmt, ap);
        if (n > 0)
            m_len = std::min(kTextEnd, m_len + size_t(n));
    }

    void advance(size_t n) { m_len += n; }
    size_t length() const { return m_len; }

    size_t finish()
    {
        m_buf[m_len++] = '\n';
        return m_len;
    }

private:
    char* m_buf;
    size_t m_len = 0;
};

// Returns the line's length; `message` gets where the message starts.
size_t build_line(char* buf, size_t* message, const char* file, int line, const char* function,
                  const char* prefix, const char* category, int level, const char* format, va_list ap)
{
    LineBuilder b(buf);
    b.advance(format_timestamp(buf));
    const bool relayed = level / 16 == 1;
    if (relayed)
        b.append("QT: ");
    static const char kLetters[] = "FWIDT";
    const int severity = level % 16;
    if (severity >= 0 && severity <= 4)
        b.append("%c ", kLetters[severity]);
    else
        b.append("O(%u) ", unsigned(severity));
    if (prefix && *prefix)
        b.append("%s ", prefix);
    b.append("/%s:%u:%u/ ", category ? category : "", unsigned(cached_pid()), unsigned(cached_tid()));
    if (!relayed && file && function)
        b.append("{%s @ %s:%i} ", after_last(function, ":"), after_last(file, "/\\"), line);
    *message = b.length();
    b.vappend(format, ap);
    return b.finish();
}

// Lines held while a file system of this process's own is frozen, each as its length and bytes.
constexpr size_t kHeldBytes = 1u << 20;
std::atomic<int> g_holds{0};
std::mutex g_heldMutex;
char g_held[kHeldBytes];
size_t g_heldUsed = 0;
unsigned g_heldDropped = 0;

void write_line(const char* line, int count);

// Writes the held lines out, under g_heldMutex; how many were dropped.
unsigned write_held()
{
    for (size_t at = 0; at < g_heldUsed;) {
        int count = 0;
        memcpy(&count, g_held + at, sizeof(int));
        write_line(g_held + at + sizeof(int), count);
        at += sizeof(int) + size_t(count);
    }
    g_heldUsed = 0;
    const unsigned dropped = g_heldDropped;
    g_heldDropped = 0;
    return dropped;
}

void say_dropped(unsigned dropped)
{
    if (dropped)
        log_release("", "Std", 1, "%u log lines were dropped while a file system was frozen", dropped);
}

// True when the line was kept for later. Once nothing of this process's is frozen any more (a thaw
// of everything, by a stop signal or an abort), the lines go out at once, those held first.
bool hold_line(const char* line, int count)
{
    if (g_holds.load() == 0)
        return false;
    std::unique_lock<std::mutex> lock(g_heldMutex);
    if (g_holds.load() == 0)
        return false;
    if (!frozen_fs_any()) {
        const unsigned dropped = write_held();
        lock.unlock();
        say_dropped(dropped);
        return false;
    }
    if (g_heldUsed + sizeof(int) + size_t(count) > kHeldBytes) {
        ++g_heldDropped;
        return true;
    }
    memcpy(g_held + g_heldUsed, &count, sizeof(int));
    memcpy(g_held + g_heldUsed + sizeof(int), line, size_t(count));
    g_heldUsed += sizeof(int) + size_t(count);
    return true;
}

void hand_to_writer(const char* line, int count)
{
    if (!hold_line(line, count))
        write_line(line, count);
}

void write_line(const char* line, int count)
{
    for (;;) {
        log_writer_fn called;
        {
            InUse guard(g_active.load());
            called = g_writer.load();
            called(line, count);
        }
        if (g_writer.load() == called)
            break;
    }
    if (g_console.load(std::memory_order_relaxed)) {
        ssize_t r = write(STDERR_FILENO, line, size_t(count));
        (void)r;
    }
}

// The message of a built line (ending in its newline) through the rule for secrets; returns the
// line's new length.
size_t mask_message(char* buf, size_t message, size_t length)
{
    size_t text = length - 1 - message;
    try {
        text = maskSecretsInPlace(buf + message, text, kTextEnd - message, t_mask);
    } catch (...) {
        // A message that could not be looked at does not go out as it came.
        static const char kUnchecked[] = "***";
        text = std::min(sizeof kUnchecked - 1, kTextEnd - message);
        memcpy(buf + message, kUnchecked, text);
    }
    buf[message + text] = '\n';
    return message + text + 1;
}

// The length of what at `p` a message must not carry as it is, 0 for anything else: a control
// character but the tab (line feed, carriage return, escape...), DEL, a C1 control (NEL among
// them) and the Unicode line and paragraph separators.
size_t breaking_at(const unsigned char* p, const unsigned char* end)
{
    if ((*p < 0x20 && *p != '\t') || *p == 0x7f)
        return 1;
    if (*p == 0xc2 && end - p >= 2 && p[1] >= 0x80 && p[1] <= 0x9f)
        return 2;
    if (*p == 0xe2 && end - p >= 3 && p[1] == 0x80 && (p[2] == 0xa8 || p[2] == 0xa9))
        return 3;
    return 0;
}

// A message is one line, whoever gave its text: what would end it early, start a line of its own
// in a reader or move a terminal back over the line's head is shown escaped (\n, \r, \xHH,
// \uHHHH), cut where the line ends. A message's own last line feed stays: the empty line its
// writer asked for forges nothing. Returns the line's new length.
size_t escape_breaks(char* buf, size_t message, size_t length)
{
    const unsigned char* const text = reinterpret_cast<const unsigned char*>(buf + message);
    const size_t textLength = length - 1 - message;
    const bool keepLast = textLength > 0 && text[textLength - 1] == '\n';
    const unsigned char* const end = text + textLength - (keepLast ? 1 : 0);
    const unsigned char* p = text;
    while (p < end && !breaking_at(p, end))
        ++p;
    if (p == end)
        return length;
    char out[kLineBuffer];
    const size_t room = kTextEnd - message - (keepLast ? 1 : 0);
    size_t n = size_t(p - text);
    memcpy(out, text, n);
    while (p < end) {
        size_t advance = breaking_at(p, end);
        char escaped[8];
        const char* from = escaped;
        size_t take;
        if (advance) {
            const unsigned code = advance == 1 ? p[0] : advance == 2 ? p[1] : 0x2000u + (p[2] - 0x80u);
            take = size_t(code == '\n'   ? snprintf(escaped, sizeof escaped, "\\n")
                          : code == '\r' ? snprintf(escaped, sizeof escaped, "\\r")
                          : code < 0x80   ? snprintf(escaped, sizeof escaped, "\\x%02X", code)
                                          : snprintf(escaped, sizeof escaped, "\\u%04X", code));
        } else {
            // Whole characters only, so that a cut leaves none broken; a lead byte takes only the
            // continuation bytes that follow it.
            const size_t length = *p >= 0xf0 ? 4 : *p >= 0xe0 ? 3 : *p >= 0xc0 ? 2 : 1;
            take = 1;
            while (take < length && p + take < end && (p[take] & 0xc0) == 0x80)
                ++take;
            advance = take;
            from = reinterpret_cast<const char*>(p);
        }
        if (n + take > room)
            break;
        memcpy(out + n, from, take);
        n += take;
        p += advance;
    }
    if (keepLast)
        out[n++] = '\n';
    memcpy(buf + message, out, n);
    buf[message + n] = '\n';
    return message + n + 1;
}

void write_repeats(FoldState& fold)
{
    if (fold.counted == 0)
        return;
    char buf[kLineBuffer];
    memcpy(buf, fold.repeatStamp, kStampLength);
    size_t length;
    if (fold.counted == 1) {
        memcpy(buf + kStampLength, fold.last, fold.length);
        length = kStampLength + fold.length;
    } else {
        memcpy(buf + kStampLength, fold.last, fold.headerLength);
        LineBuilder b(buf);
        b.advance(kStampLength + fold.headerLength);
        b.append("last message repeated %u times", fold.counted);
        length = b.finish();
    }
    fold.counted = 0;
    hand_to_writer(buf, int(length));
}

void fold_or_write(const char* line, size_t length, size_t message)
{
    FoldState& fold = t_fold;
    const char* body = line + kStampLength;
    const size_t bodyLength = length - kStampLength;
    const uint64_t now = ZlvGetTickCount64();
    if (bodyLength == fold.length && memcmp(body, fold.last, bodyLength) == 0) {
        if (now - fold.windowStart >= kFoldWindowMs) {
            write_repeats(fold);
            fold.windowStart = now;
            fold.shown = 0;
        }
        if (fold.shown < kShownRepeats) {
            ++fold.shown;
            hand_to_writer(line, int(length));
        } else {
            ++fold.counted;
            memcpy(fold.repeatStamp, line, kStampLength);
        }
        return;
    }
    write_repeats(fold);
    memcpy(fold.last, body, bodyLength);
    fold.length = bodyLength;
    fold.headerLength = message - kStampLength;
    fold.shown = 0;
    fold.windowStart = now;
    hand_to_writer(line, int(length));
}

FoldState::~FoldState()
{
    write_repeats(*this);
}

int vlog(const char* file, int line, const char* function, const char* prefix, const char* category,
         int level, const char* format, va_list ap)
{
    ErrnoKeeper keep;
    char buf[kLineBuffer];
    size_t message = 0;
    size_t len = build_line(buf, &message, file, line, function, prefix, category, level, format, ap);
    len = mask_message(buf, message, len);
    len = escape_breaks(buf, message, len);
    fold_or_write(buf, len, message);
    return keep.saved;
}

// Root's log is written by root alone: a new file is made readable by all and writable by its owner
// only, whatever the umask, and an old one that others could write is narrowed. Only a regular file
// of this process's user with one name is its log: a link at the path (where a group may write the
// folder) would have root append to the file it names, and a file of another user is not this
// process's to write (nor to rename when full), so it logs to its own file instead. A character
// device ("/dev/null" of a tool that logs to the console only) is taken as it is.
int open_append(const char* path)
{
    // Close-on-exec: installer scripts started as root must not inherit the log. Non-blocking:
    // a FIFO at the path would hold the open forever.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = open(path, kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, kFlags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0)
            fchmod(fd, 0644);
        else if (errno == EEXIST)
            fd = open(path, kFlags);
    }
    if (fd < 0)
        return -1;
    struct stat st;
    const bool ours = fstat(fd, &st) == 0 &&
                      (S_ISCHR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1));
    if (!ours) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    if (S_ISREG(st.st_mode) && (st.st_mode & 0022) != 0)
        fchmod(fd, st.st_mode & 07755);
    return fd;
}

// What keeps root's log folder of the machine from being root's alone: the first folder or link on
// its way from "/", the folder itself included, that another user may change.
struct FolderFault {
    char path[kPathBuffer];
    unsigned owner;
    unsigned mode;
    bool link;  // a link of another user
    bool above; // a folder above the log folder
};

// Whether root's log folder of the machine is root's alone: in one that another user may write,
// sticky or not, their entry at the log's path (a link, a file of theirs, the rotation's lock file)
// would decide whether root's lines go anywhere, and one who may change a folder above it may put a
// link of theirs in its place. So every folder on the way from "/" is looked at as it is, no link
// followed but root's own: each must be root's, the log folder writable by root alone, a folder
// above it by others only with the sticky bit (which keeps root's entries root's). A folder a
// program chose for its log is its own choice. Only system calls, into fixed buffers.
bool default_folder_is_roots_alone(FolderFault* fault)
{
    if (strcmp(g_dir, log_default_dir()) != 0)
        return true;
    constexpr int kMaxLinks = 40;
    char rest[kPathBuffer];  // the names still to walk
    char walked[kPathBuffer] = "";
    snprintf(rest, sizeof rest, "%s", g_dir);
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int links = 0;
    // A missing folder fails the open, which then takes root's own folder anyway.
    bool alone = true;
    const auto faulty = [&](const char* where, const struct stat& st, bool link, bool above) {
        snprintf(fault->path, sizeof fault->path, "%s", *where ? where : "/");
        fault->owner = unsigned(st.st_uid);
        fault->mode = unsigned(st.st_mode & 07777);
        fault->link = link;
        fault->above = above;
        alone = false;
    };
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_uid != 0 || ((st.st_mode & 0022) && !(st.st_mode & S_ISVTX))))
        faulty("/", st, false, true);
    while (fd >= 0 && alone) {
        const char* name = rest;
        while (*name == '/')
            ++name;
        if (!*name)
            break;
        const char* end = strchr(name, '/');
        const size_t length = end ? size_t(end - name) : strlen(name);
        char component[kPathBuffer];
        snprintf(component, sizeof component, "%.*s", int(length), name);
        const char* after = name + length;
        const char* more = after;
        while (*more == '/')
            ++more;
        const bool last = !*more;
        if (strcmp(component, ".") == 0) {
            memmove(rest, after, strlen(after) + 1);
            continue;
        }
        const int next = openat(fd, component, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 || fstat(next, &st) != 0) {
            if (next >= 0)
                close(next);
            break;
        }
        char here[kPathBuffer];
        if (size_t(snprintf(here, sizeof here, "%s/%s", walked, component)) >= sizeof here) {
            close(next);
            break; // longer than any path the log can have
        }
        if (S_ISLNK(st.st_mode)) {
            // Root's link, the administrator's choice, is followed with the names after it.
            char target[kPathBuffer];
            const ssize_t n = st.st_uid == 0 ? readlinkat(next, "", target, sizeof target - 1) : -1;
            close(next);
            if (n > 0)
                target[n] = '\0';
            char joined[kPathBuffer];
            if (n <= 0 || ++links > kMaxLinks ||
                size_t(snprintf(joined, sizeof joined, "%s%s", target, after)) >= sizeof joined) {
                faulty(here, st, true, !last);
                break;
            }
            memcpy(rest, joined, strlen(joined) + 1);
            if (target[0] == '/') {
                close(fd);
                fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                walked[0] = '\0';
            }
            continue;
        }
        close(fd);
        fd = next;
        if (!S_ISDIR(st.st_mode))
            break;
        snprintf(walked, sizeof walked, "%s", here);
        memmove(rest, after, strlen(after) + 1);
        if (st.st_uid != 0 || ((st.st_mode & 0022) && (last || !(st.st_mode & S_ISVTX))))
            faulty(walked, st, false, !last);
    }
    if (fd >= 0)
        close(fd);
    return alone;
}

// Why root leaves the log folder, in words.
void describe_fault(char (&why)[kPathBuffer * 3], const FolderFault& fault)
{
    if (fault.link)
        snprintf(why, sizeof why, "The log folder '%s' is reached through '%s', a link of user %u", g_dir, fault.path,
                 fault.owner);
    else if (fault.above)
        snprintf(why, sizeof why,
                 "The folder '%s' (owner %u, mode %04o) above the log folder '%s' may be changed by another user",
                 fault.path, fault.owner, fault.mode, g_dir);
    else
        snprintf(why, sizeof why, "The log folder '%s' (owner %u, mode %04o) may be changed by another user",
                 fault.path, fault.owner, fault.mode);
}

// One line of the logger's own straight into `fd`, and to the console where lines go there too.
void write_own_line(int fd, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void write_own_line(int fd, int level, const char* format, ...)
{
    char buf[kLineBuffer];
    size_t message = 0;
    va_list ap;
    va_start(ap, format);
    const size_t length = build_line(buf, &message, nullptr, 0, nullptr, "", "Std", level, format, ap);
    va_end(ap);
    ssize_t r = write(fd, buf, length);
    if (g_console.load(std::memory_order_relaxed))
        r = write(STDERR_FILENO, buf, length);
    (void)r;
}

int log_open_file()
{
    const char* path = log_get_file_path();
    FolderFault fault = {};
    const bool unsafe = geteuid() == 0 && !default_folder_is_roots_alone(&fault);
    char why[kPathBuffer * 3] = "";
    int fd = -1;
    if (unsafe) {
        describe_fault(why, fault);
    } else {
        fd = open_append(path);
        if (fd >= 0 || errno == ETXTBSY)
            return fd;
    }
    const char* userDir = log_user_dir();
    // Without a home directory the per-user path would be "/zolvane.log" at the root: drop the line,
    // or write into the folder others may change, which says so.
    if (!*userDir) {
        if (!unsafe)
            return -1;
        fd = open_append(path);
        if (fd >= 0)
            write_own_line(fd, 1, "%s, and root has no folder of its own for its log", why);
        return fd;
    }
    char wanted[kPathBuffer];
    snprintf(wanted, sizeof wanted, "%s/%s", userDir, log_default_file_name());
    if (strcmp(wanted, g_path) != 0)
        log_set_file(userDir, log_default_file_name());
    // Every process but root's logs here: its lines would be lost while the folder is missing.
    mkdir(userDir, 0700);
    fd = open_append(log_get_file_path());
    if (fd >= 0 && unsafe)
        write_own_line(fd, 1, "%s: root's log is written to '%s' instead", why, g_path);
    return fd;
}

void park_spare(int fd)
{
    // Two retired numbers at once need a rare race; the older one then stays open on purpose.
    g_spare.exchange(fd);
}

// Makes `fresh` the log descriptor. A number that threads may still be writing through is
// re-pointed with dup3 instead of closed, so no line can land in a file that reused it.
int install_descriptor(int fresh)
{
    const int current = g_fd.load();
    if (current >= 0) {
        if (dup3(fresh, current, O_CLOEXEC) >= 0) {
            close(fresh);
            return current;
        }
        // The number is not ours any more (closed behind our back): fall through and publish afresh.
        int expected = current;
        g_fd.compare_exchange_strong(expected, -1);
    }
    const int spare = g_spare.exchange(-1);
    int candidate = fresh;
    if (spare >= 0) {
        if (dup3(fresh, spare, O_CLOEXEC) >= 0) {
            close(fresh);
            candidate = spare;
        } else {
            park_spare(spare);
        }
    }
    int expected = -1;
    if (g_fd.compare_exchange_strong(expected, candidate))
        return candidate;
    // Another thread installed one first; ours was published before only if it is the spare.
    if (candidate == spare)
        park_spare(candidate);
    else
        close(candidate);
    return expected;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The writers of one log take turns at its rotation through a lock file beside it ("<log>.lock")
// that only their user can open: a lock on the log itself could be taken by any user who may read
// it, and would hold the rotation back for good. Returns -1 when no such file can be had (the
// folder is not this user's to write); one that is not a plain file of ours is replaced once.
int open_rotation_lock()
{
    char path[kPathBuffer + 8];
    snprintf(path, sizeof path, "%s.lock", g_path);
    constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int extra : {0, O_EXCL}) {
        const int fd = open(path, kFlags | extra, 0600);
        if (fd >= 0) {
            struct stat st;
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
                (st.st_mode & 077) == 0)
                return fd;
            close(fd);
        } else if (errno != ELOOP) {
            return -1;
        }
        if (extra || unlink(path) != 0)
            return -1;
    }
    return -1;
}

enum class Turn { Taken, Busy, NoLocks };

// A rename under the lock takes far less than this; a lock held longer is not a rotation. A file
// system without locks (NoLocks) leaves the check of the path to tell writers apart.
Turn lock_within(int fd)
{
    constexpr int kTries = 100;
    for (int n = 0; n < kTries; ++n) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return Turn::Taken;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Turn::NoLocks;
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    return Turn::Busy;
}

// Copies the bytes of `rw` from `from` to its start, also those appended meanwhile, and cuts the
// file after them. False when a read or write failed; the file is cut after what was copied.
bool move_to_start(int rw, off_t from)
{
    static char buffer[64 * 1024];
    off_t to = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = pread(rw, buffer, sizeof buffer, from);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (pwrite(rw, buffer, size_t(n), to) != n) {
            ok = false;
            break;
        }
        from += n;
        to += n;
    }
    return ftruncate(rw, to) == 0 && ok;
}

// A full file that this process cannot rename (its folder is not the process's to change) keeps
// its newest part, from a line's start on, and takes new lines after it: the lines that matter
// most to a report stay. Called under the rotation's lock. False when the file could not be read
// or cut.
bool keep_newest_part(int fd)
{
    bool kept = false;
    const int rw = open(g_path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat byPath, byFd;
    if (rw >= 0 && fstat(rw, &byPath) == 0 && fstat(fd, &byFd) == 0 && same_file(byPath, byFd)) {
        off_t from = byPath.st_size > kKeptWhenFull ? byPath.st_size - kKeptWhenFull : 0;
        char head[kLineBuffer];
        const ssize_t n = pread(rw, head, sizeof head, from);
        const void* feed = n > 0 ? memchr(head, '\n', size_t(n)) : nullptr;
        if (feed)
            from += static_cast<const char*>(feed) - head + 1;
        kept = move_to_start(rw, from);
    }
    if (rw >= 0)
        close(rw);
    return kept;
}

enum class Rotation {
    Moved,     // the path names another file now, or none: open it afresh
    Writable,  // the file takes lines on (cut in place, or another thread of ours is at it)
    Held,      // it could not be rotated now: lines are dropped until a later check can
};

// One turn at a full file, once for all the threads and processes that append to it: renamed to
// its old copy (the path and ".1", replacing the one before) while the path still names it, or
// cut to its newest part where it cannot be renamed.
Rotation rotate_full_file(int fd)
{
    static std::mutex busy;
    std::unique_lock<std::mutex> alone(busy, std::try_to_lock);
    if (!alone.owns_lock())
        return Rotation::Writable;
    const int lockFile = open_rotation_lock();
    // Without a lock file of ours the log itself is locked: a reader may hold that, and then the
    // lines wait for a later check rather than grow the file past its limit.
    const int locked = lockFile >= 0 ? lockFile : fd;
    Rotation result = Rotation::Held;
    const Turn turn = lock_within(locked);
    if (turn != Turn::Busy) {
        char old[kPathBuffer + 2];
        snprintf(old, sizeof old, "%s.1", g_path);
        struct stat byPath, byFd;
        const bool named = stat(g_path, &byPath) == 0;
        if (fstat(fd, &byFd) != 0)
            result = Rotation::Held;
        else if (!named || !same_file(byPath, byFd))
            result = Rotation::Moved;  // another writer renamed it meanwhile
        else if (byFd.st_size < kFileLimit)
            result = Rotation::Writable;  // or cut it
        else if (rename(g_path, old) == 0)
            result = Rotation::Moved;
        else
            result = keep_newest_part(fd) ? Rotation::Writable : Rotation::Held;
        if (turn == Turn::Taken)
            flock(locked, LOCK_UN);
    }
    if (lockFile >= 0)
        close(lockFile);
    return result;
}

int log_get_fd()
{
    const int64_t now = time(nullptr);
    const int fd = g_fd.load();
    if (fd >= 0) {
        // Only the thread that moves the second forward, or that counts the bytes past the
        // check size, pays for the two stat calls.
        if (g_sinceCheck.load(std::memory_order_relaxed) < kCheckEvery) {
            if (g_lastCheck.load(std::memory_order_relaxed) == now)
                return fd;
            if (g_lastCheck.exchange(now) == now)
                return fd;
        } else if (g_sinceCheck.exchange(0) < kCheckEvery) {
            return fd;
        }
        g_sinceCheck.store(0, std::memory_order_relaxed);
        struct stat byPath, byFd;
        if (stat(g_path, &byPath) == 0 && fstat(fd, &byFd) == 0 && same_file(byPath, byFd)) {
            const Rotation turn = byFd.st_size < kFileLimit ? Rotation::Writable : rotate_full_file(fd);
            if (turn != Rotation::Moved) {
                g_full.store(turn == Rotation::Held);
                return fd;
            }
        }
    }
    const int fresh = log_open_file();
    if (fresh < 0)
        return -1;
    g_full.store(false);
    return install_descriptor(fresh);
}

}  // namespace

extern "C" {

int log_release(const char* prefix, const char* category, int level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = vlog(nullptr, 0, nullptr, prefix, category, level, format, ap);
    va_end(ap);
    return r;
}

int log_release_at(const char* file, int line, const char* function, const char* prefix,
                   const char* category, int level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = vlog(file, line, function, prefix, category, level, format, ap);
    va_end(ap);
    return r;
}

int SetLogLevel(int level)
{
    __log_level = level == -1 ? 2 : level;
    return __log_level;
}

int GetLogLevel(void)
{
    return __log_level;
}

int SetConsoleLogging(int flag)
{
    return g_console.exchange(flag, std::memory_order_relaxed);
}

void log_backtrace(int level, const char* heading)
{
    ErrnoKeeper keep;
    void* frames[64];
    const int n = backtrace(frames, 64);
    log_release("", "backtrace", level, "%s", heading ? heading : "");
    // Frame 0 is this function.
    for (int i = 1; i < n; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) && info.dli_sname) {
            log_release("", "backtrace", level, "#%-2d %p %s+0x%lx (%s)", i - 1, frames[i], info.dli_sname,
                        (unsigned long)((char*)frames[i] - (char*)info.dli_saddr),
                        info.dli_fname ? info.dli_fname : "?");
        } else {
            log_release("", "backtrace", level, "#%-2d %p (%s)", i - 1, frames[i],
                        info.dli_fname ? info.dli_fname : "?");
        }
    }
}

void log_set_file(const char* dir, const char* name)
{
    copy_cut(g_dir, {dir});
    copy_cut(g_path, {dir, "/", name});
    const int old = g_fd.exchange(-1);
    if (old < 0)
        return;
    // Release the old file now but keep the number reserved until the next open re-uses it.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup3(null, old, O_CLOEXEC);
        close(null);
    }
    park_spare(old);
}

const char* log_get_file_path(void)
{
    if (!g_dir[0])
        log_set_file(log_default_dir(), log_default_file_name());
    return g_path;
}

const char* log_get_dir(void)
{
    log_get_file_path();
    return g_dir;
}

const char* log_default_dir(void)
{
    return "/var/log";
}

const char* log_default_file_name(void)
{
    return "zolvane.log";
}

const char* log_user_dir(void)
{
    std::call_once(g_userDirOnce, [] {
        struct passwd pw;
        struct passwd* found = nullptr;
        char buf[4096];
        if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
            found->pw_dir[0])
            snprintf(g_userDir, sizeof g_userDir, "%s/.zolvane", found->pw_dir);
    });
    return g_userDir;
}

log_writer_fn log_set_writer(log_writer_fn writer)
{
    const log_writer_fn old = g_writer.exchange(writer);
    std::atomic<int>* previous = g_active.load();
    g_active.store(previous == &g_inUse[0] ? &g_inUse[1] : &g_inUse[0]);
    while (previous->load() != 0) {
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    return old;
}

int log_write_file(const char* line, int count)
{
    const int fd = log_get_fd();
    if (fd < 0 || g_full.load(std::memory_order_relaxed))
        return -1;
    const ssize_t written = write(fd, line, size_t(count));
    if (written > 0)
        g_sinceCheck.fetch_add(written, std::memory_order_relaxed);
    return int(written);
}

int log_open_now(void)
{
    ErrnoKeeper keep;
    return log_get_fd() >= 0 ? 0 : -1;
}

int log_append_line(const char* line, int count)
{
    // The writer's own descriptor: opened with its guards, and the file every other line goes to.
    const int fd = g_fd.load();
    if (fd < 0 || g_full.load(std::memory_order_relaxed))
        return -1;
    ssize_t written;
    do {
        written = write(fd, line, size_t(count));
    } while (written < 0 && errno == EINTR);
    return int(written);
}

void log_hold_begin(void)
{
    std::lock_guard<std::mutex> lock(g_heldMutex);
    g_holds.fetch_add(1);
}

void log_hold_end(void)
{
    unsigned dropped = 0;
    {
        std::lock_guard<std::mutex> lock(g_heldMutex);
        if (g_holds.load() == 0)
            return;
        // Still held while the lines go out: a thread that logs meanwhile waits for the lock
        // and writes after them.
        if (g_holds.load() == 1)
            dropped = write_held();
        g_holds.fetch_sub(1);
    }
    say_dropped(dropped);
}

int log_is_held(void)
{
    return g_holds.load() > 0 && frozen_fs_any();
}

int log_write_banner(void)
{
    ErrnoKeeper keep;
    const int fd = log_open_file();
    if (fd < 0)
        return -1;
    char stamp[32];
    stamp[format_timestamp(stamp)] = '\0';
    char buf[1024];
    const int n = snprintf(buf, sizeof buf,
                           "%s"
                           "* Zolvane Virtualization System Log File\n"
                           "*\n"
                           "* Product information %s\n"
                           "* Build information %s %s\n"
                           "*\n"
                           "%s\n"
                           "*\n"
                           "* Operating System Linux\n"
                           "%s"
                           "\n",
                           kStars, "Zolvane Fennick", ZLV_VER_LONG, ZLV_VER_BUILD_DATE, stamp, kStars);
    ssize_t w = write(fd, buf, size_t(std::min(n, int(sizeof buf) - 1)));
    (void)w;
    return close(fd);
}

int LogCheckModifyRate(LogRateRecord* record)
{
    ErrnoKeeper keep;
    const uint32_t now = uint32_t(ZlvGetTickCount64() / ZlvGetTicksPerSecond());
    if (record->last == 0xFFFFFFFFu || now - record->last > record->interval) {
        record->last = now;
        return 1;
    }
    return 0;
}

uint64_t ZlvGetTickCount64(void)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    const uint64_t us = uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
    return us / 1000u;
}

uint32_t ZlvGetTickCount(void)
{
    return uint32_t(ZlvGetTickCount64());
}

uint64_t ZlvGetTicksPerSecond(void)
{
    return 1000;
}

void log_dump_array(const unsigned char* bytes, unsigned int count)
{
    for (unsigned int offset = 0; offset < count; offset += 16) {
        unsigned char row[16] = {};
        const unsigned int n = count - offset < 16 ? count - offset : 16;
        memcpy(row, bytes + offset, n);
        char text[17];
        for (int i = 0; i < 16; ++i)
            text[i] = row[i] <= 0x1F ? '.' : char(row[i]);
        text[16] = '\0';
        log_release("", "Std", 0,
                    "%08x %02x %02x %02x %02x %02x %02x %02x %02x | %02x %02x %02x %02x %02x %02x %02x %02x %s",
                    offset, row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7], row[8], row[9],
                    row[10], row[11], row[12], row[13], row[14], row[15], text);
    }
}

}  // extern "C"
