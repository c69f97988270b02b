#pragma once
// Raw system calls for code that runs after a crash: in a signal handler, or in the dumper child
// cloned from a process whose other threads may hold the C library's locks. They bypass the C
// library (no errno, no cancellation points, no sanitizer interceptors) and return the kernel's
// answer: a result >= 0, or -errno.

#if !defined(__x86_64__)
#error "the crash layer is written for x86-64"
#endif

#include <asm/unistd.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace CrashLayer {
namespace sys {

inline long call6(long number, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0, long a6 = 0)
{
    long result;
    register long r10 __asm__("r10") = a4;
    register long r8 __asm__("r8") = a5;
    register long r9 __asm__("r9") = a6;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a1), "S"(a2), "d"(a3), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    return result;
}

template <typename... Args>
inline long call(long number, Args... args)
{
    return call6(number, long(args)...);
}

// Retries a call that a signal or a ptrace stop interrupted.
template <typename... Args>
inline long callRestarting(long number, Args... args)
{
    long result;
    do {
        result = call(number, args...);
    } while (result == -EINTR);
    return result;
}

inline long open(const char* path, int flags, int mode = 0)
{
    return callRestarting(__NR_openat, AT_FDCWD, path, flags, mode);
}
inline long openat(int directory, const char* path, int flags, int mode = 0)
{
    return callRestarting(__NR_openat, directory, path, flags, mode);
}
inline long fstat(int fd, struct stat* st) { return call(__NR_fstat, fd, st); }
inline uid_t geteuid() { return uid_t(call(__NR_geteuid)); }
inline long close(int fd) { return call(__NR_close, fd); }
inline long read(int fd, void* buffer, size_t size) { return callRestarting(__NR_read, fd, buffer, size); }
inline long write(int fd, const void* buffer, size_t size) { return callRestarting(__NR_write, fd, buffer, size); }
inline long lseek(int fd, off_t offset, int whence) { return call(__NR_lseek, fd, offset, whence); }
inline long getdents64(int fd, void* buffer, size_t size) { return call(__NR_getdents64, fd, buffer, size); }
inline long pipe2(int fds[2], int flags) { return call(__NR_pipe2, fds, flags); }

inline long mmap(size_t size)
{
    return call(__NR_mmap, 0, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}
inline long munmap(void* address, size_t size) { return call(__NR_munmap, address, size); }

inline pid_t getpid() { return pid_t(call(__NR_getpid)); }
inline pid_t gettid() { return pid_t(call(__NR_gettid)); }
inline long tgkill(pid_t pid, pid_t tid, int sig) { return call(__NR_tgkill, pid, tid, sig); }
inline long prctl(int option, unsigned long arg) { return call(__NR_prctl, option, arg, 0, 0, 0); }
inline long sched_yield() { return call(__NR_sched_yield); }
inline long rt_sigaction(int sig, const void* action, void* old)
{
    return call(__NR_rt_sigaction, sig, action, old, 8 /* kernel sigset size */);
}

inline long ptrace(long request, pid_t pid, const void* address = nullptr, const void* data = nullptr)
{
    return call(__NR_ptrace, request, pid, address, data);
}
inline long wait4(pid_t pid, int* status, int options)
{
    return callRestarting(__NR_wait4, pid, status, options, 0);
}
inline long process_vm_readv(pid_t pid, const struct iovec* local, unsigned long localCount,
                             const struct iovec* remote, unsigned long remoteCount)
{
    return call(__NR_process_vm_readv, pid, local, localCount, remote, remoteCount, 0);
}

// Ends the whole process. Not declared noreturn on purpose: a sanitizer would otherwise clean
// up the stack before the call, which it cannot do on a signal stack.
inline void exitGroup(int status)
{
    for (;;)
        call(__NR_exit_group, status);
}

} // namespace sys
} // namespace CrashLayer
