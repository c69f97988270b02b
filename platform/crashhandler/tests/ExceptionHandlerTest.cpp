// The signal handler's road through filter, dumper child and callback, and back to the handlers
// installed before it. Each case crashes a forked copy of the test program.

#include "platform/crashhandler/ExceptionHandler.h"
#include "platform/crashhandler/Syscalls.h"
#include "testsupport/Sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <new>
#include <ostream>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using CrashLayer::CrashContext;
using CrashLayer::DumpDescriptor;
using CrashLayer::ExceptionHandler;

constexpr int kEarlierExit = 42;
constexpr uintptr_t kFaultAddress = 0x10;

// Shared by the test, the crashing copy and its dumper child.
struct Record {
    bool filterAnswer;
    bool writerAnswer;
    bool callbackAnswer;
    int expectedFilterCalls;   // the earlier handler waits for this many crashes to be filtered
    std::atomic<int> filterCalls;
    std::atomic<int> writerCalls;
    std::atomic<int> callbackCalls;
    std::atomic<int> callbackSucceeded;
    pid_t crashedPid;
    pid_t writerPid;
    pid_t writerSawPid;
    size_t writerSawSize;
    pid_t writerSawTid;
    int writerSawSignal;
    uintptr_t writerSawAddress;
    char writerSawPath[64];
    std::atomic<int> faults;
    pid_t faultingTids[2];
};
Record* g_record = nullptr;

bool filter(void*)
{
    return g_record->filterCalls++ == 0 && g_record->filterAnswer;
}

bool writer(const char* path, pid_t pid, const void* context, size_t size)
{
    ++g_record->writerCalls;
    const CrashContext* crash = static_cast<const CrashContext*>(context);
    g_record->writerPid = CrashLayer::sys::getpid();
    g_record->writerSawPid = pid;
    g_record->writerSawSize = size;
    g_record->writerSawTid = crash->tid;
    g_record->writerSawSignal = crash->siginfo.si_signo;
    g_record->writerSawAddress = reinterpret_cast<uintptr_t>(crash->siginfo.si_addr);
    for (size_t i = 0; i + 1 < sizeof g_record->writerSawPath && path[i]; ++i)
        g_record->writerSawPath[i] = path[i];
    // Long enough for a second crashing thread to queue up behind this one.
    const timespec pause = {0, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    return g_record->writerAnswer;
}

bool callback(const DumpDescriptor&, void*, bool succeeded)
{
    ++g_record->callbackCalls;
    g_record->callbackSucceeded = succeeded;
    return g_record->callbackAnswer;
}

void earlierHandler(int)
{
    for (int i = 0; i < 5000 && g_record->filterCalls < g_record->expectedFilterCalls; ++i)
        usleep(1000);
    _exit(kEarlierExit);
}

void noteFaultingThread()
{
    g_record->faultingTids[g_record->faults++ % 2] = CrashLayer::sys::gettid();
}

void fault()
{
    noteFaultingThread();
    __asm__ volatile("movl $1, (%0)" ::"r"(kFaultAddress) : "memory");
}

enum class Crash { Fault, RaisedSignal, TwoThreads };

int crashWithHandler(Crash crash)
{
    g_record->crashedPid = getpid();
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction earlier = {};
    earlier.sa_handler = earlierHandler;
    for (int sig : ExceptionHandler::kSignals)
        sigaction(sig, &earlier, nullptr);
    ExceptionHandler handler(writer, DumpDescriptor("/dumps/core"), filter, callback, nullptr, true);
    if (!handler.isReady())
        return 3;
    switch (crash) {
    case Crash::Fault:
        fault();
        break;
    case Crash::RaisedSignal:
        noteFaultingThread();
        raise(SIGFPE);
        break;
    case Crash::TwoThreads: {
        static pthread_barrier_t barrier;
        pthread_barrier_init(&barrier, nullptr, 2);
        pthread_t other;
        pthread_create(&other, nullptr, [](void*) -> void* {
            pthread_barrier_wait(&barrier);
            fault();
            return nullptr;
        }, nullptr);
        pthread_barrier_wait(&barrier);
        fault();
        break;
    }
    }
    return 4;   // not reached: the crash ends the process
}

struct Row {
    const char* name;
    Crash crash;
    bool filterAnswer;
    bool writerAnswer;
    bool callbackAnswer;
    int exitCode;        // -1: ended by a signal
    int termSignal;
    int filterCalls;
    int writerCalls;
    int callbackCalls;
};
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

class ExceptionHandlerTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        void* page = mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        g_record = new (page) Record{};
    }
    void TearDown() override { munmap(g_record, sizeof(Record)); }
};

TEST_P(ExceptionHandlerTest, CrashRoad)
{
    const Row row = GetParam();
    g_record->filterAnswer = row.filterAnswer;
    g_record->writerAnswer = row.writerAnswer;
    g_record->callbackAnswer = row.callbackAnswer;
    g_record->expectedFilterCalls = row.filterCalls;
    const SandboxResult result = Sandbox(0).run([&row] { return crashWithHandler(row.crash); });

    EXPECT_EQ(result.exitCode, row.exitCode) << result;
    EXPECT_EQ(result.termSignal, row.termSignal) << result;
    EXPECT_EQ(g_record->filterCalls, row.filterCalls);
    EXPECT_EQ(g_record->writerCalls, row.writerCalls);
    EXPECT_EQ(g_record->callbackCalls, row.callbackCalls);
    if (row.callbackCalls) {
        EXPECT_EQ(g_record->callbackSucceeded, row.writerAnswer);
    }
    if (row.writerCalls) {
        // The writer runs in a child of its own and sees the crash as it happened.
        EXPECT_NE(g_record->writerPid, g_record->crashedPid);
        EXPECT_EQ(g_record->writerSawPid, g_record->crashedPid);
        EXPECT_EQ(g_record->writerSawSize, sizeof(CrashContext));
        EXPECT_TRUE(g_record->writerSawTid == g_record->faultingTids[0] ||
                    (g_record->faults == 2 && g_record->writerSawTid == g_record->faultingTids[1]));
        EXPECT_STREQ(g_record->writerSawPath, "/dumps/core");
        if (row.crash == Crash::RaisedSignal) {
            EXPECT_EQ(g_record->writerSawSignal, SIGFPE);
        } else {
            EXPECT_EQ(g_record->writerSawSignal, SIGSEGV);
            EXPECT_EQ(g_record->writerSawAddress, kFaultAddress);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ExceptionHandlerTest,
    ::testing::Values(
        // name, crash, filter, writer, callback answers; exit, signal; filter, writer, callback calls
        Row{"filtered_out", Crash::Fault, false, true, true, kEarlierExit, 0, 1, 0, 0},
        Row{"dump_failed", Crash::Fault, true, false, false, kEarlierExit, 0, 1, 1, 1},
        Row{"dealt_with", Crash::Fault, true, true, true, -1, SIGSEGV, 1, 1, 1},
        Row{"passed_on", Crash::Fault, true, true, false, kEarlierExit, 0, 1, 1, 1},
        // A signal that was sent, not a fault, is sent again to the earlier handler.
        Row{"raised_signal", Crash::RaisedSignal, true, true, false, kEarlierExit, 0, 1, 1, 1},
        // The second thread waits for the first crash's dump and is not dumped itself.
        Row{"two_threads", Crash::TwoThreads, true, true, false, kEarlierExit, 0, 2, 1, 1}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
