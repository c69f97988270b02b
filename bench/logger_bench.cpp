// Logger throughput against plain write(2) calls of lines of the same length, and the cost of a
// suppressed message. Counts every allocation of the process through malloc interposition.
//   logger_bench logger|write <threads> <lines> <dir>
//   logger_bench suppressed <calls>
#include "common/Logger.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

// Only allocations made while a thread is inside a measured loop count.
static std::atomic<long> g_allocations{0};
static thread_local bool t_counting = false;

static void counted()
{
    if (t_counting)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}

extern "C" void* malloc(size_t n)
{
    counted();
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m)
{
    counted();
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n)
{
    counted();
    return __libc_realloc(p, n);
}
extern "C" void free(void* p)
{
    __libc_free(p);
}

static const char kMessage[] = "Download of update {01234567-89ab-cdef-0123-456789abcdef} resumed at byte %d of %d";

static void runThreads(int threads, long lines, void (*body)(long))
{
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(body, lines / threads);
    for (std::thread& th : pool)
        th.join();
}

static int g_plainFd = -1;
static std::string g_plainLine;

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s logger|write <threads> <lines> <dir> | suppressed <calls>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    SetConsoleLogging(0);
    SetLogLevel(2);

    if (mode == "suppressed") {
        const long calls = atol(argv[2]);
        volatile int level = 3;  // as a call site whose level the compiler cannot fold
        t_counting = true;
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < calls; ++i)
            ZLV_LOG(level, "bench", kMessage, int(i), int(calls));
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        t_counting = false;
        const long allocations = g_allocations.load();
        printf("suppressed: %.2f ns per call, %ld allocations\n", ns / double(calls), allocations);
        return allocations == 0 ? 0 : 1;
    }

    if (argc < 5)
        return 2;
    const int threads = atoi(argv[2]);
    const long lines = atol(argv[3]);
    const std::string dir = argv[4];

    if (mode == "logger") {
        log_set_file(dir.c_str(), "bench.log");
        log_release("", "bench", 2, "warm-up");  // opens the file and loads the time zone
        runThreads(threads, lines, [](long n) {
            t_counting = true;
            for (long i = 0; i < n; ++i)
                log_release("", "bench", 2, kMessage, int(i), int(n));
            t_counting = false;
        });
        fprintf(stderr, "logger: %ld allocations in %ld lines\n", g_allocations.load(), lines);
        return 0;
    }
    if (mode == "write") {
        // A line as long as the logger's, without its formatting.
        char line[4096];
        const int head = snprintf(line, sizeof line, "12-14 13:16:33.123 I /bench:%d:%d/ ", 12345, 12345);
        snprintf(line + head, sizeof line - size_t(head), kMessage, 123456, 999999);
        g_plainLine = std::string(line) + "\n";
        g_plainFd = open((dir + "/plain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (g_plainFd < 0)
            return 1;
        runThreads(threads, lines, [](long n) {
            for (long i = 0; i < n; ++i) {
                ssize_t r = write(g_plainFd, g_plainLine.data(), g_plainLine.size());
                (void)r;
            }
        });
        close(g_plainFd);
        return 0;
    }
    return 2;
}
