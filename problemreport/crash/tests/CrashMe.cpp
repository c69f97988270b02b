// lcore_crashme [--threads N] [--map-mib M] [--report-tool PATH] [--park] KIND
//
// Installs the agent's crash handler and crashes on purpose, so that tests and the benchmark can
// read the light core it leaves. Worker threads wait in wait_here <- level_b <- level_a <- entry;
// once they all wait, "ready <pid>" is printed (with --park the program then waits for SIGUSR1).
// Worker 0 then prints "crash-at <CLOCK_REALTIME ns>" and faults in crash_here <- level_b <-
// level_a <- entry. KIND is segv, abort, fpe, ill or bus; badsp (a broken stack pointer) and
// overflow (endless recursion) crash the main thread instead, the owner of the alternate signal
// stack, while every worker waits. --map-mib maps and writes M MiB first. Workers alternate
// between waiting on a standard-library future and a Qt wait condition, so that their stacks run
// through both libraries. They are plain threads of the C library: a debugger then finds every
// argument of their frames in their stacks.
//
// Run as "lcore_crashme --crash-report PATH" (the report tool when --report-tool is not given)
// it prints "crash-report PATH" and ends with 0. Trace log: /tmp/lcore_crashme.log.

#include "common/Logger.h"
#include "problemreport/crash/CrashHandler.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#define KEEP_FRAME __attribute__((noinline, noclone))
// Code after a call keeps it from becoming a jump that would drop the caller's frame.
#define NO_TAIL_CALL() __asm__ volatile("" ::: "memory")

namespace {

enum class Kind { Segv, Abort, Fpe, Ill, Bus, BadSp, Overflow };

const struct {
    const char* name;
    Kind kind;
} kKinds[] = {
    {"segv", Kind::Segv}, {"abort", Kind::Abort},  {"fpe", Kind::Fpe},           {"ill", Kind::Ill},
    {"bus", Kind::Bus},   {"badsp", Kind::BadSp}, {"overflow", Kind::Overflow},
};

bool onMainThread(Kind kind)
{
    return kind == Kind::BadSp || kind == Kind::Overflow;
}

struct Worker {
    int index = 0;
    bool crashes = false;
    std::atomic<pid_t> tid{0};
    std::promise<void> go;          // never kept for a waiting worker
    QMutex qtMutex;
    QWaitCondition qtCondition;
};

Kind g_kind = Kind::Segv;

void say(const std::string& line)
{
    const std::string text = line + "\n";
    if (write(1, text.data(), text.size()) != ssize_t(text.size()))
        _exit(3);
}

pid_t currentTid()
{
    return pid_t(syscall(SYS_gettid));
}

void printCrashAt()
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    say("crash-at " + std::to_string(int64_t(now.tv_sec) * 1000000000 + now.tv_nsec));
}

} // namespace

extern "C" {

KEEP_FRAME void wait_here(Worker* worker)
{
    worker->tid = currentTid();
    if (worker->index % 2 == 0) {
        std::future<void> never = worker->go.get_future();
        never.wait();
    }
    QMutexLocker lock(&worker->qtMutex);
    for (;;)
        worker->qtCondition.wait(&worker->qtMutex);
}

KEEP_FRAME void crash_here(Worker* worker, int depth)
{
    static int busFile = -1;
    static const void* busPage = nullptr;
    if (depth == 0) {
        if (worker) {
            worker->tid = currentTid();
            std::future<void> go = worker->go.get_future();
            go.wait();
        }
        if (g_kind == Kind::Bus) {
            // A shared page past the end of an empty file.
            busFile = memfd_create("lcore_crashme", 0);
            busPage = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, busFile, 0);
        }
        printCrashAt();
    }
    // Faults in assembly: no sanitizer gets in first.
    switch (g_kind) {
    case Kind::Segv:
        __asm__ volatile("movl $1, (%0)" ::"r"(0L) : "memory");
        break;
    case Kind::Abort:
        abort();
    case Kind::Fpe:
        __asm__ volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
        break;
    case Kind::Ill:
        __asm__ volatile("ud2");
        break;
    case Kind::Bus:
        __asm__ volatile("movl (%0), %%eax" ::"r"(busPage) : "eax", "memory");
        break;
    case Kind::BadSp:
        __asm__ volatile("movq $0x100, %%rsp\n\tpushq $0" ::: "memory");
        break;
    case Kind::Overflow: {
        volatile char frame[4096];
        frame[0] = char(depth);
        crash_here(worker, depth + 1);
        frame[1] = frame[0];
        break;
    }
    }
    NO_TAIL_CALL();
}

KEEP_FRAME void level_b(Worker* worker)
{
    if (!worker || worker->crashes)
        crash_here(worker, 0);
    else
        wait_here(worker);
    NO_TAIL_CALL();
}

KEEP_FRAME void level_a(Worker* worker)
{
    level_b(worker);
    NO_TAIL_CALL();
}

KEEP_FRAME void entry(Worker* worker)
{
    level_a(worker);
    NO_TAIL_CALL();
}

} // extern "C"

namespace {

void* threadMain(void* worker)
{
    entry(static_cast<Worker*>(worker));
    return nullptr;
}

int usage()
{
    fprintf(stderr, "usage: lcore_crashme [--threads N] [--map-mib M] [--report-tool PATH] [--park] "
                    "segv|abort|fpe|ill|bus|badsp|overflow\n");
    return 2;
}

// AddressSanitizer reserves terabytes of inaccessible address space, which gcore would write out
// as zeros; marked not to be dumped, they leave a full core of the process's real memory.
void excludeReservationsFromCores()
{
#ifdef __SANITIZE_ADDRESS__
    FILE* maps = fopen("/proc/self/maps", "r");
    if (!maps)
        return;
    char line[512];
    while (fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        if (sscanf(line, "%lx-%lx %4s", &start, &end, perms) == 3 && strcmp(perms, "---p") == 0 &&
            end - start >= (1ul << 30))
            madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTDUMP);
    }
    fclose(maps);
#endif
}

// True once the thread sleeps in a futex wait.
bool waitsInFutex(pid_t tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return false;
    long number = -1;
    const bool read = fscanf(f, "%ld", &number) == 1;
    fclose(f);
    return read && number == SYS_futex;
}

bool waitUntilAllWait(const std::vector<Worker*>& workers)
{
    for (int round = 0; round < 20000; ++round) {
        bool all = true;
        for (Worker* worker : workers)
            all = all && worker->tid != 0 && waitsInFutex(worker->tid);
        if (all)
            return true;
        usleep(1000);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "--crash-report") == 0) {
        say(std::string("crash-report ") + argv[2]);
        return 0;
    }

    int threads = 3;
    long mapMib = 0;
    QString reportTool;
    bool park = false;
    const char* kindName = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc)
            threads = atoi(argv[++i]);
        else if (arg == "--map-mib" && i + 1 < argc)
            mapMib = atol(argv[++i]);
        else if (arg == "--report-tool" && i + 1 < argc)
            reportTool = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--park")
            park = true;
        else if (!kindName && arg[0] != '-')
            kindName = argv[i];
        else
            return usage();
    }
    bool known = false;
    for (const auto& k : kKinds)
        if (kindName && strcmp(kindName, k.name) == 0) {
            g_kind = k.kind;
            known = true;
        }
    const bool mainCrashes = onMainThread(g_kind);
    if (!known || threads < (mainCrashes ? 0 : 1) || mapMib < 0)
        return usage();

    log_set_file("/tmp", "lcore_crashme.log");
    SetConsoleLogging(0);
    createCrashHandler(reportTool);

    // The recursion must meet a limit, also where the stack size is unlimited.
    rlimit stack = {};
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur > (8u << 20))) {
        stack.rlim_cur = 8u << 20;
        setrlimit(RLIMIT_STACK, &stack);
    }

    if (mapMib > 0) {
        const size_t size = size_t(mapMib) << 20;
        void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED) {
            perror("mmap");
            return 3;
        }
        memset(data, 0x5a, size);
    }

    // Only the main thread takes SIGUSR1.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);

    std::vector<Worker*> workers;
    std::vector<pthread_t> running(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) {
        Worker* worker = new Worker;
        worker->index = i;
        worker->crashes = i == 0 && !mainCrashes;
        workers.push_back(worker);
        if (pthread_create(&running[size_t(i)], nullptr, threadMain, worker) != 0) {
            perror("pthread_create");
            return 3;
        }
    }
    if (!waitUntilAllWait(workers)) {
        fprintf(stderr, "lcore_crashme: the workers did not come to wait\n");
        return 3;
    }
    excludeReservationsFromCores();
    say("ready " + std::to_string(getpid()));
    if (park) {
        int sig = 0;
        sigwait(&usr1, &sig);
    }

    if (mainCrashes) {
        entry(nullptr);
    } else {
        workers.front()->go.set_value();
    }
    for (pthread_t thread : running)
        pthread_join(thread, nullptr);
    return 0;
}
