// The dumper's view of another process: its threads, mappings and auxiliary vector, its threads
// held and let go, their registers, and its memory up to where it stops being readable.

#include "platform/crashhandler/PtraceDumper.h"

#include "testsupport/TestFiles.h"

#include <gtest/gtest.h>

#include <QString>

#include <csignal>
#include <cstring>
#include <elf.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using CrashLayer::MappingInfo;
using CrashLayer::PtraceDumper;

// Assumed to be the system's page size; the first test compares it with the process's own
// AT_PAGESZ entry.
constexpr size_t kPage = 4096;

// The state letters of the process's threads ("S" sleeping, "t" held by a tracer ...).
QString threadStates(pid_t pid)
{
    QString states;
    // Walks 64 ids upward from the main thread's, so the letters come out in order of thread id.
    // Ids that give no stat text add nothing.
    for (int tid = pid; tid < pid + 64; ++tid) {
        // The state letter stands two places after the last ')'. Searching from the end matters
        // because the thread name in parentheses may itself hold spaces or parentheses.
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(tid));
        if (!stat.isEmpty())
            states += QLatin1Char(stat.mid(stat.lastIndexOf(')') + 2, 1).at(0));
    }
    return states;
}

// Polls about once a millisecond, at most 5000 times, then reads the states once more for the
// answer, so a process that never gets there fails the test instead of hanging it.
bool waitForStates(pid_t pid, const QString& states)
{
    for (int i = 0; i < 5000 && threadStates(pid) != states; ++i)
        usleep(1000);
    return threadStates(pid) == states;
}

// A forked child with three sleeping threads. Its memory is set up before the fork, so the parent
// knows both the addresses and the bytes the dumper should find in the child.
class ProcessWithThreads {
public:
    ProcessWithThreads()
    {
        // A readable page of known bytes with an unreadable one after it.
        m_memory = static_cast<unsigned char*>(
            mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // Bytes wrap at 256, so index 37 holds 259 - 256 = 3. As 7 is odd, all 256 values occur
        // before the pattern repeats, and a copy from a slightly wrong address shows.
        for (size_t i = 0; i < kPage; ++i)
            m_memory[i] = static_cast<unsigned char>(i * 7);
        // Splits the mapping in two, which gives the tests an exact border between readable and
        // unreadable memory.
        mprotect(m_memory + kPage, kPage, PROT_NONE);
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            for (int i = 0; i < 2; ++i) {
                pthread_t thread;
                pthread_create(&thread, nullptr, [](void*) -> void* {
                    // The loop puts the thread back to sleep whenever pause() returns.
                    for (;;)
                        pause();
                }, nullptr);
            }
            const char go = 'g';
            if (write(ready[1], &go, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        // With the parent's write end closed, a child that dies early, or a failed fork, makes the
        // read below return 0 instead of blocking.
        close(ready[1]);
        char go;
        m_bReady = read(ready[0], &go, 1) == 1;
        close(ready[0]);
        // Until both threads have reached pause().
        m_bReady = m_bReady && waitForStates(m_pid, QStringLiteral("SSS"));
    }
    ~ProcessWithThreads()
    {
        // A failed fork leaves -1 here, and kill(-1) would signal every process the user may
        // reach.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            // Reaps the killed child so that no zombie stays behind.
            waitpid(m_pid, nullptr, 0);
        }
        munmap(m_memory, 2 * kPage);
    }
    pid_t pid() const { return m_pid; }
    bool ready() const { return m_bReady; }
    uintptr_t memory() const { return reinterpret_cast<uintptr_t>(m_memory); }
    const unsigned char* bytes() const { return m_memory; }

private:
    pid_t m_pid = -1;
    bool m_bReady = false;
    unsigned char* m_memory = nullptr;
};

TEST(PtraceDumper, SeesAndHoldsAnotherProcess)
{
    ProcessWithThreads process;
    ASSERT_TRUE(process.ready()) << threadStates(process.pid()).toStdString();

    PtraceDumper dumper(process.pid());
    ASSERT_TRUE(dumper.init());
    // The main thread and the two it started; the main thread's id equals the process id.
    EXPECT_EQ(dumper.threadCount(), 3u);
    EXPECT_EQ(dumper.threadId(0), process.pid());
    EXPECT_EQ(dumper.auxv(AT_PAGESZ), kPage);
    EXPECT_NE(dumper.auxv(AT_PHDR), 0u);
    EXPECT_EQ(dumper.auxv(0xdead), 0u);

    const MappingInfo* readable = dumper.findMapping(process.memory() + 100);
    ASSERT_NE(readable, nullptr);
    EXPECT_TRUE(readable->readable);
    EXPECT_EQ(readable->end(), process.memory() + kPage);
    const MappingInfo* guard = dumper.findMapping(process.memory() + kPage);
    ASSERT_NE(guard, nullptr);
    EXPECT_FALSE(guard->readable);
    // The address of a local variable in this test. The forked child inherited the same stack at
    // the same address, so the lookup works in its mappings too.
    const MappingInfo* stack = dumper.findMapping(reinterpret_cast<uintptr_t>(&stack));
    ASSERT_NE(stack, nullptr);
    EXPECT_STREQ(stack->name, "[stack]");

    ASSERT_TRUE(dumper.suspendThreads());
    // All three threads must be in a tracing stop before their registers are read.
    EXPECT_EQ(threadStates(process.pid()), QLatin1String("ttt"));
    for (size_t i = 0; i < dumper.threadCount(); ++i) {
        CrashLayer::ThreadInfo info;
        ASSERT_TRUE(dumper.threadInfo(i, &info)) << i;
        EXPECT_EQ(info.tgid, process.pid());
        EXPECT_EQ(info.ppid, getpid());
        const MappingInfo* own = dumper.findMapping(info.stackPointer);
        ASSERT_NE(own, nullptr) << i;
        EXPECT_TRUE(own->readable);
    }

    unsigned char copy[kPage];
    EXPECT_EQ(dumper.copyFromProcess(copy, process.pid(), process.memory(), kPage), long(kPage));
    EXPECT_EQ(memcmp(copy, process.bytes(), kPage), 0);
    // Short where the readable page ends; nothing at all behind it.
    EXPECT_EQ(dumper.copyFromProcess(copy, process.pid(), process.memory() + kPage - 96, 200), 96);
    // Starting inside the unreadable page copies nothing, so the result is a negative error and
    // not a count of 0.
    EXPECT_LT(dumper.copyFromProcess(copy, process.pid(), process.memory() + kPage, 16), 0);

    dumper.resumeThreads();
    EXPECT_TRUE(waitForStates(process.pid(), QStringLiteral("SSS"))) << threadStates(process.pid()).toStdString();
}

TEST(PtraceDumper, ProcPaths)
{
    char path[32];
    EXPECT_TRUE(PtraceDumper::buildProcPath(path, sizeof path, 4242, "task"));
    EXPECT_STREQ(path, "/proc/4242/task");
    // The path has 15 characters and needs 16 bytes with its NUL, so 12 are too few.
    EXPECT_FALSE(PtraceDumper::buildProcPath(path, 12, 4242, "task"));
}

} // namespace
