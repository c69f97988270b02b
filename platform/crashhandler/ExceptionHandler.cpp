#include "platform/crashhandler/ExceptionHandler.h"

#include "platform/crashhandler/SafeText.h"
#include "platform/crashhandler/Syscalls.h"

#include <atomic>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace CrashLayer {

const int ExceptionHandler::kSignals[5] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};

namespace {

constexpr int kSignalCount = sizeof ExceptionHandler::kSignals / sizeof ExceptionHandler::kSignals[0];
// Room for the handler and the callbacks, instrumented builds included.
constexpr size_t kSignalStackSize = 256 * 1024;
// The dumper child's stack; its buffers come from its own pages.
constexpr size_t kDumperStackSize = 1024 * 1024;

ExceptionHandler* g_handler = nullptr;
struct sigaction g_earlierActions[kSignalCount];
// Taken by the first crashing thread; the others wait for it.
std::atomic<int> g_crashLock{0};

void* mapStack(size_t size)
{
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    return stack == MAP_FAILED ? nullptr : stack;
}

} // namespace

DumpDescriptor::DumpDescriptor(const char* path)
{
    copyText(m_path, sizeof m_path, path);
}

ExceptionHandler::ExceptionHandler(DumpWriter writer, const DumpDescriptor& descriptor, FilterCallback filter,
                                   DumpCallback callback, void* callbackContext, bool install)
    : m_writer(writer),
      m_descriptor(descriptor),
      m_filter(filter),
      m_callback(callback),
      m_callbackContext(callbackContext),
      m_crash()
{
    m_signalStack = mapStack(kSignalStackSize);
    m_dumperStack = mapStack(kDumperStackSize);
    m_bReady = m_signalStack && m_dumperStack && (!install || installHandlers());
}

ExceptionHandler::~ExceptionHandler()
{
    if (g_handler == this) {
        restoreHandlers();
        stack_t current = {};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == m_signalStack) {
            stack_t off = {};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        g_handler = nullptr;
    }
    if (m_signalStack)
        munmap(m_signalStack, kSignalStackSize);
    if (m_dumperStack)
        munmap(m_dumperStack, kDumperStackSize);
}

bool ExceptionHandler::installHandlers()
{
    if (g_handler)
        return false;

    // A stack overflow leaves no room on the thread's own stack for the handler.
    stack_t current = {};
    if (sigaltstack(nullptr, &current) != 0)
        return false;
    if ((current.ss_flags & SS_DISABLE) || current.ss_size < kSignalStackSize) {
        stack_t ours = {};
        ours.ss_sp = m_signalStack;
        ours.ss_size = kSignalStackSize;
        if (sigaltstack(&ours, nullptr) != 0)
            return false;
    }

    for (int i = 0; i < kSignalCount; ++i)
        if (sigaction(kSignals[i], nullptr, &g_earlierActions[i]) != 0)
            return false;

    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    // A crash inside the handler is not caught again: the kernel ends the process.
    for (int sig : kSignals)
        sigaddset(&action.sa_mask, sig);
    action.sa_sigaction = signalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    g_handler = this;
    for (int i = 0; i < kSignalCount; ++i) {
        if (sigaction(kSignals[i], &action, nullptr) != 0) {
            restoreHandlers();
            g_handler = nullptr;
            return false;
        }
    }
    return true;
}

void ExceptionHandler::restoreHandlers()
{
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g_earlierActions[i], nullptr);
}

void ExceptionHandler::signalHandler(int sig, siginfo_t* info, void* ucontext)
{
    while (g_crashLock.exchange(1, std::memory_order_acquire))
        sys::sched_yield();

    const bool handled = g_handler && g_handler->handleSignal(sig, info, ucontext);
    // The earlier handlers take any later crash. A dealt-with one ends the process by default.
    restoreHandlers();
    if (handled) {
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        sigaction(sig, &byDefault, nullptr);
    }
    g_crashLock.store(0, std::memory_order_release);

    // A fault comes back when the instruction runs again; a signal that was sent (kill, abort)
    // is sent again, to be delivered once this handler returns.
    if (info->si_code <= 0 || sig == SIGABRT)
        sys::tgkill(sys::getpid(), sys::gettid(), sig);
}

bool ExceptionHandler::handleSignal(int sig, siginfo_t* info, void* ucontext)
{
    if (m_filter && !m_filter(m_callbackContext))
        return false;

    __builtin_memcpy(&m_crash.siginfo, info, sizeof m_crash.siginfo);
    m_crash.tid = sys::gettid();
    __builtin_memcpy(&m_crash.context, ucontext, sizeof m_crash.context);
    const ucontext_t* uc = static_cast<const ucontext_t*>(ucontext);
    if (uc->uc_mcontext.fpregs) {
        __builtin_memcpy(&m_crash.floatState, uc->uc_mcontext.fpregs, sizeof m_crash.floatState);
        m_crash.context.uc_mcontext.fpregs = &m_crash.floatState;
    }

    const bool succeeded = generateDump();
    return m_callback ? m_callback(m_descriptor, m_callbackContext, succeeded) : succeeded;
}

bool ExceptionHandler::generateDump()
{
    m_crashingPid = sys::getpid();
    if (sys::pipe2(m_goPipe, O_CLOEXEC) < 0)
        return false;

    // The dumper reads this process through ptrace, which needs it dumpable (a process that
    // changed its credentials is not).
    const long wasDumpable = sys::prctl(PR_GET_DUMPABLE, 0);
    if (wasDumpable == 0)
        sys::prctl(PR_SET_DUMPABLE, 1);

    char* stackTop = static_cast<char*>(m_dumperStack) + kDumperStackSize;
    const pid_t child = clone(dumperEntry, stackTop, CLONE_FS | CLONE_UNTRACED, this);
    bool succeeded = false;
    if (child > 0) {
        // Under Yama's restricted ptrace a descendant may not trace its ancestor unless let.
        sys::prctl(PR_SET_PTRACER, static_cast<unsigned long>(child));
        sys::close(m_goPipe[0]);
        const char go = 'g';
        sys::write(m_goPipe[1], &go, 1);
        sys::close(m_goPipe[1]);
        int status = 0;
        // The child sends no signal when it ends: only __WALL waits for it.
        succeeded = sys::wait4(child, &status, __WALL) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
        sys::close(m_goPipe[0]);
        sys::close(m_goPipe[1]);
    }
    if (wasDumpable == 0)
        sys::prctl(PR_SET_DUMPABLE, 0);
    return succeeded;
}

int ExceptionHandler::dumperEntry(void* arg)
{
    ExceptionHandler* handler = static_cast<ExceptionHandler*>(arg);
    sys::close(handler->m_goPipe[1]);
    char go = 0;
    sys::read(handler->m_goPipe[0], &go, 1);
    sys::close(handler->m_goPipe[0]);
    const bool written = handler->DoDump(handler->m_crashingPid, &handler->m_crash, sizeof handler->m_crash);
    sys::exitGroup(written ? 0 : 1);
    return 1;
}

bool ExceptionHandler::DoDump(pid_t crashingPid, const void* context, size_t contextSize)
{
    return m_writer && m_writer(m_descriptor.path(), crashingPid, context, contextSize);
}

} // namespace CrashLayer
