// The agent's crash handling end to end: lcore_crashme crashes with /tmp on a private tmpfs, and
// gdb, readelf and gcore read what it leaves.

#include "common/BuildConfig.h"
#include "problemreport/crash/tests/CrashProgram.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The crashing program uses the dump folder and the log path on its own account, so the tests must
// name the same ones. All of these lie on the private /tmp that the fixture mounts.
const QString kDumpFolder = QStringLiteral("/tmp/zolvane_crash_dumps");
const QString kTool = QStringLiteral("/tmp/report-tool.sh");
const QString kToolArgv = QStringLiteral("/tmp/tool.argv");
const QString kLog = QStringLiteral("/tmp/lcore_crashme.log");
const QString kOutput = QStringLiteral("/tmp/out");
// Three is the least that serves the checks below. Worker 0 may be the one that crashes; worker 1
// then waits in Qt and worker 2 in a standard-library future, so both libraries still appear in
// the backtraces.
constexpr int kWorkers = 3;

// Builds the expected name independently of the code under test. With version 1.2.3-456 and pid
// 4242 the file is lcore_crashme.1-2-3-456.4242.lin.lcore. The two-argument arg() fills %1 and %2
// in one step, so the pid is left for %3.
QString dumpPath(qint64 pid)
{
    QString version = QStringLiteral(ZLV_VER_SHORT);
    version.replace(QLatin1Char('.'), QLatin1Char('-'));
    return QStringLiteral("%1/lcore_crashme.%2.%3.lin.lcore").arg(kDumpFolder, version).arg(pid);
}

// ---- What gdb makes of a core ----------------------------------------------------------------

struct GdbThread {
    QStringList functions;   // frame 0 first
    quint64 sp = 0;
};

// Threads are keyed by their LWP, the kernel's thread id, which is also what the handler prints
// and what the process id is for the main thread.
struct GdbView {
    QString text;
    qint64 currentLwp = 0;
    QMap<qint64, GdbThread> threads;
    QStringList libraries;   // lines of "info sharedlibrary"
};

// Runs gdb on the core and parses its text. -nx keeps the user's start-up files out, and -iex acts
// before the core is loaded, so no script that comes with a library is run. The -ex commands
// follow in the order given.
GdbView readCore(const QString& core, const QStringList& commands)
{
    QStringList args{"-batch", "-nx", "-iex", "set auto-load off"};
    for (const QString& command : commands)
        args << "-ex" << command;
    args << CrashProgram::binary() << core;
    const SandboxResult result = runTool(QStringLiteral("gdb"), args);

    GdbView view;
    view.text = QString::fromLocal8Bit(result.out + result.err);
    // The repeated bracket at the end accepts both "Thread 1 (LWP 12):" and "Thread 1 (Thread
    // 0x7f01 (LWP 12)):".
    static const QRegularExpression threadHeader(QStringLiteral("^Thread \\d+ \\(.*LWP (\\d+)\\)+:$"));
    // The address is optional, since gdb leaves it out for a frame that stands at the start of a
    // source line. "#1  0x401a in level_b (worker=0x0)" and "#0  crash_here (worker=0x0)" give
    // level_b and crash_here.
    static const QRegularExpression frame(QStringLiteral("^#\\d+\\s+(?:0x[0-9a-f]+ in )?(.+?) \\("));
    static const QRegularExpression sp(QStringLiteral("^rsp\\s+0x([0-9a-f]+)"));
    static const QRegularExpression current(QStringLiteral("^\\[Current thread is \\d+ \\(.*LWP (\\d+)\\)+\\]$"));
    // The thread whose header was read last; frames and registers that follow belong to it. Lines
    // before the first header are not taken as frames.
    GdbThread* thread = nullptr;
    for (const QString& line : view.text.split(QLatin1Char('\n'))) {
        QRegularExpressionMatch m;
        // operator[] makes the entry or finds it again, so the backtrace command and the register
        // command, which each print a header per thread, fill the same GdbThread.
        if ((m = threadHeader.match(line)).hasMatch())
            thread = &view.threads[m.captured(1).toLongLong()];
        else if ((m = current.match(line)).hasMatch())
            view.currentLwp = m.captured(1).toLongLong();
        else if (thread && (m = frame.match(line)).hasMatch())
            thread->functions << m.captured(1);
        else if (thread && (m = sp.match(line)).hasMatch())
            thread->sp = m.captured(1).toULongLong(nullptr, 16);
        else if (line.startsWith(QLatin1String("0x")) && line.contains(QLatin1String("/")))
            view.libraries << line;
    }
    return view;
}

const QStringList kBacktrace{QStringLiteral("thread apply all bt")};

// The chain appears as consecutive frames, innermost first.
bool hasChain(const QStringList& functions, const QStringList& chain)
{
    // The bound keeps mid() from returning a shortened list: 10 frames and a chain of 4 give
    // starts 0 to 6. With fewer frames than the chain has, the loop does not run and the answer is
    // false.
    for (int i = 0; i + chain.size() <= functions.size(); ++i)
        if (functions.mid(i, chain.size()) == chain)
            return true;
    return false;
}

const QStringList kCrashChain{"crash_here", "level_b", "level_a", "entry"};
const QStringList kWaitChain{"wait_here", "level_b", "level_a", "entry"};

// ---- What readelf makes of it ------------------------------------------------------------------

struct Segment {
    QString type;
    quint64 offset;
    quint64 address;
    // The size in the file, not in memory: readElf takes the FileSiz column. An address that
    // covers() accepts therefore has its bytes in the core.
    quint64 size;
};

struct ElfView {
    QString text;
    // The number from the ELF header, kept apart from the parsed list so that a test can compare
    // the two.
    int headerCount = 0;
    QList<Segment> segments;
    QStringList notes;

    QList<Segment> loads() const
    {
        QList<Segment> result;
        for (const Segment& s : segments)
            if (s.type == QLatin1String("LOAD"))
                result << s;
        return result;
    }
    bool covers(quint64 address) const
    {
        // The end is exclusive: a segment at 0x1000 of size 0x1000 covers 0x1fff but not 0x2000.
        for (const Segment& s : loads())
            if (address >= s.address && address < s.address + s.size)
                return true;
        return false;
    }
};

ElfView readElf(const QString& core)
{
    ElfView view;
    // -W prints each program header on one line, which the segment pattern depends on.
    view.text = toolOutput(QStringLiteral("readelf"), {"-h", "-l", "-n", "-W", core});
    static const QRegularExpression header(QStringLiteral("Number of program headers:\\s+(\\d+)"));
    // Captures type, offset, virtual address and file size. The physical address between them is
    // matched but not kept. Headers of another type are not collected, and so show up as a
    // difference from headerCount.
    static const QRegularExpression segment(
        QStringLiteral("^\\s+(NOTE|LOAD)\\s+0x([0-9a-f]+)\\s+0x([0-9a-f]+)\\s+0x[0-9a-f]+\\s+0x([0-9a-f]+)"));
    static const QRegularExpression note(QStringLiteral("^\\s+CORE\\s+0x[0-9a-f]+\\s+(NT_\\w+)"));
    view.headerCount = header.match(view.text).captured(1).toInt();
    for (const QString& line : view.text.split(QLatin1Char('\n'))) {
        QRegularExpressionMatch m;
        if ((m = segment.match(line)).hasMatch())
            view.segments << Segment{m.captured(1), m.captured(2).toULongLong(nullptr, 16),
                                     m.captured(3).toULongLong(nullptr, 16), m.captured(4).toULongLong(nullptr, 16)};
        else if ((m = note.match(line)).hasMatch())
            view.notes << m.captured(1);
    }
    return view;
}

// ---- The private /tmp and the report tool ------------------------------------------------------

class CrashTest : public ::testing::Test {
protected:
    // Order matters: the mount comes first, so that the output folder and the tool are made on it
    // and the real /tmp is untouched. Where the mount cannot be made the test is skipped, not
    // failed.
    void SetUp() override
    {
        m_tmp = std::make_unique<PrivateTmpfs>("/tmp", "mode=1777");
        if (!m_tmp->error().isEmpty())
            GTEST_SKIP() << m_tmp->error().toStdString();
        ASSERT_TRUE(QDir().mkpath(kOutput));
        // Saves its arguments, whole or not at all.
        ASSERT_TRUE(writeFile(kTool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > /tmp/tool.part && mv /tmp/tool.part "
                                     "/tmp/tool.argv\n"));
        // The handler starts the tool as a program, so the script needs its execute bit.
        ASSERT_EQ(chmod(QFile::encodeName(kTool).constData(), 0755), 0);
    }

    // For "segv" with "--park" this gives --threads 3 --report-tool /tmp/report-tool.sh --park
    // segv.
    static QStringList crashArguments(const QString& kind, const QStringList& more = {})
    {
        return QStringList{"--threads", QString::number(kWorkers), "--report-tool", kTool} + more + QStringList{kind};
    }

    // Waits until the workers are all waiting, for the program prints the line only then. The 6 is
    // the length of "ready ". Without the line the result is -1, which callers catch by comparing
    // it with the pid from fork.
    static qint64 readyPid(CrashProgram& program)
    {
        const QByteArray ready = program.waitForLine("ready ");
        return ready.isEmpty() ? -1 : ready.mid(6).toLongLong();
    }

    // Owned by the fixture, so the mount outlasts the CrashProgram in a test's body, whose output
    // files lie on it.
    std::unique_ptr<PrivateTmpfs> m_tmp;
};

// ---- Every kind of crash -----------------------------------------------------------------------

struct KindRow {
    const char* kind;
    // The number is checked in the handler's own message, the name in what gdb reads from the
    // core.
    int signal;
    const char* signalName;
    bool mainThread;   // the main thread crashes, every worker waits
};
// GoogleTest finds this overload by the type of its argument and prints the row's name in failures
// instead of the bytes of the struct.
void PrintTo(const KindRow& row, std::ostream* os)
{
    *os << row.kind;
}

class CrashKindTest : public CrashTest, public ::testing::WithParamInterface<KindRow> {};

// Follows one crash from outside to inside: the program's exit and messages, the dump's file and
// folder, the tool's arguments, the ELF layout, and last what gdb makes of threads, modules and
// stacks. The tid from the handler's first line ties the parts together.
TEST_P(CrashKindTest, LeavesACoreThatGdbReads)
{
    const KindRow row = GetParam();
    CrashProgram program(kOutput, crashArguments(QString::fromLatin1(row.kind)));
    const CrashOutcome outcome = program.wait();
    // A crash that was dumped ends with status 1. Where no dump is made, the tests further down
    // expect death by the signal instead.
    ASSERT_EQ(outcome.exitCode, 1) << outcome.err.constData();
    const QByteArray out = outcome.out;
    ASSERT_TRUE(out.contains("ready " + QByteArray::number(program.pid()) + "\n")) << out.constData();
    ASSERT_TRUE(QRegularExpression(QStringLiteral("\ncrash-at \\d+\n")).match(QString::fromLatin1(out)).hasMatch());

    // The spelling "catched" is what the handler prints and has to match. Only the first line of
    // standard error is looked at, so nothing may be printed before it.
    const QRegularExpression firstLine(QStringLiteral("^zolvane_crash_handler: \\[pid=%1, tid=(\\d+)\\] crash is "
                                                      "catched \\(signal %2\\) at ip \\d+$")
                                           .arg(program.pid())
                                           .arg(row.signal));
    const QRegularExpressionMatch first = firstLine.match(QString::fromLocal8Bit(outcome.err.split('\n').value(0)));
    ASSERT_TRUE(first.hasMatch()) << outcome.err.constData();
    const qint64 crashingTid = first.captured(1).toLongLong();
    // The main thread's tid equals the process id.
    EXPECT_EQ(crashingTid == program.pid(), row.mainThread);

    const QString dump = dumpPath(program.pid());
    struct stat st;
    // lstat does not follow a link, so a link in the dump's place would fail the regular-file
    // check.
    ASSERT_EQ(lstat(QFile::encodeName(dump).constData(), &st), 0) << dump.toStdString();
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(lstat(QFile::encodeName(kDumpFolder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    // The tool runs in a process of its own and may finish after the crashed program, hence the
    // polling. Two lines in the file mean exactly two arguments: the option and the dump's path.
    EXPECT_EQ(waitForFile(kToolArgv), "--crash-report\n" + QFile::encodeName(dump) + "\n");

    const ElfView elf = readElf(dump);
    EXPECT_TRUE(elf.text.contains(QLatin1String("CORE (Core file)"))) << elf.text.toStdString();
    EXPECT_TRUE(elf.text.contains(QLatin1String("X86-64")));
    ASSERT_FALSE(elf.segments.isEmpty());
    EXPECT_EQ(elf.segments.first().type, QLatin1String("NOTE"));
    // The parser knows NOTE and LOAD alone, so equal counts show that the core has no header of
    // another type. The check on `loads` then leaves room for exactly one NOTE.
    EXPECT_EQ(elf.headerCount, elf.segments.size());
    const QList<Segment> loads = elf.loads();
    ASSERT_EQ(loads.size(), elf.headerCount - 1);
    // Memory contents start on a page boundary of the file, behind the notes.
    EXPECT_EQ(loads.first().offset % 4096, 0u);
    EXPECT_GT(loads.first().offset, elf.segments.first().offset);
    ASSERT_FALSE(elf.notes.isEmpty());
    EXPECT_EQ(elf.notes.first(), QLatin1String("NT_PRSTATUS"));
    // One status note per thread: three workers and the main thread make 4.
    EXPECT_EQ(elf.notes.count(QStringLiteral("NT_PRSTATUS")), kWorkers + 1);
    EXPECT_EQ(elf.notes.count(QStringLiteral("NT_PRPSINFO")), 1);
    EXPECT_EQ(elf.notes.count(QStringLiteral("NT_AUXV")), 1);

    const GdbView gdb = readCore(dump, kBacktrace + QStringList{"info sharedlibrary", "thread apply all info registers rsp"});
    EXPECT_TRUE(gdb.text.contains(QStringLiteral("Program terminated with signal %1").arg(row.signalName)))
        << gdb.text.toStdString();
    // gdb must open the core on the thread that crashed, not merely list it.
    EXPECT_EQ(gdb.currentLwp, crashingTid);
    ASSERT_EQ(gdb.threads.size(), kWorkers + 1) << gdb.text.toStdString();
    const GdbThread crashing = gdb.threads.value(crashingTid);
    // With a broken stack pointer there is no stack to walk, and in the recursion crash_here calls
    // itself many times over. Frame 0 is what both kinds can be held to.
    if (row.mainThread) {
        EXPECT_EQ(crashing.functions.value(0), QLatin1String("crash_here")) << gdb.text.toStdString();
    } else {
        EXPECT_TRUE(hasChain(crashing.functions, kCrashChain)) << gdb.text.toStdString();
    }
    for (auto it = gdb.threads.constBegin(); it != gdb.threads.constEnd(); ++it) {
        // The main thread is left out because it runs main(), not the workers' chain: it is
        // joining them or has crashed itself.
        if (it.key() != crashingTid && it.key() != program.pid()) {
            EXPECT_TRUE(hasChain(it.value().functions, kWaitChain))
                << "LWP " << it.key() << "\n" << gdb.text.toStdString();
        }
    }

    // The module list is whole: these libraries are found with their symbols, and frames in
    // them are named.
    for (const char* library : {"/libc.so.6", "/libstdc++.so.6", "/libQt5Core.so.5"}) {
        // The leading slash ties the match to the start of the file name. Exactly one line is
        // expected, so a module listed twice fails too.
        const QStringList lines = gdb.libraries.filter(QLatin1String(library));
        ASSERT_EQ(lines.size(), 1) << library << "\n" << gdb.text.toStdString();
        EXPECT_TRUE(lines.first().contains(QLatin1String(" Yes"))) << lines.first().toStdString();
    }
    // "in " appears only in frames printed with an address. The two functions come from the Qt
    // worker and the future workers.
    EXPECT_TRUE(gdb.text.contains(QLatin1String("in QWaitCondition::wait")));
    EXPECT_TRUE(gdb.text.contains(QLatin1String("in std::__atomic_futex_unsigned_base::_M_futex_wait_until")));

    // The address space in the core: the dynamic section and debug record, two pieces per module
    // (its link map and its name; the executable and the vDSO have one too), one stack per thread
    // and the vDSO.
    int stacks = 0;
    for (auto it = gdb.threads.constBegin(); it != gdb.threads.constEnd(); ++it) {
        const quint64 sp = it.value().sp;
        ASSERT_NE(sp, 0u) << "LWP " << it.key();
        if (row.mainThread && it.key() == crashingTid) {
            // The broken stack pointer has no stack; the overflow's takes the stack above the
            // guard gap it ran into.
            bool above = false;
            // Looks for a segment that starts at most 1 MiB above the stack pointer. The overflow
            // must have one, while badsp, with its pointer at 256, must not. The bool then adds 1
            // or 0 to the stacks expected in the core.
            for (const Segment& s : loads)
                above = above || (s.address > sp && s.address - sp <= 1024 * 1024);
            EXPECT_EQ(above, QLatin1String(row.kind) == QLatin1String("overflow"));
            stacks += above;
            continue;
        }
        // The x86-64 ABI lets a function use the 128 bytes below its stack pointer, the red zone,
        // so a saved stack has to reach down that far.
        EXPECT_TRUE(elf.covers(sp - 128)) << "LWP " << it.key();
        ++stacks;
        if (it.key() == crashingTid) {
            bool redZone = false;
            // Rounds down to the page. For sp = 0x7ffe1050 the red zone starts at 0x7ffe0fd0, so
            // the segment must start at 0x7ffe0000, one page below the page of sp itself.
            for (const Segment& s : loads)
                redZone = redZone || s.address == ((sp - 128) & ~quint64(4095));
            EXPECT_TRUE(redZone) << "stack of the crashing thread starts at its red zone's page";
        }
    }
    // With 10 libraries listed and 4 stacks this is 2 + 2 * 12 + 4 + 1 = 31 segments; badsp, which
    // has one stack less, gives 30. A piece left out, split or saved twice changes the sum.
    EXPECT_EQ(loads.size(), 2 + 2 * (gdb.libraries.size() + 2) + stacks + 1);

    if (!row.mainThread) {
        EXPECT_FALSE(gdb.text.contains(QLatin1String("Cannot access memory"))) << gdb.text.toStdString();
    }
    if (QLatin1String(row.kind) == QLatin1String("badsp")) {
        // 256 is the 0x100 that crash_here puts in the stack pointer. The push that faults leaves
        // the register as it was.
        EXPECT_TRUE(outcome.err.contains("(lightcore_generator) Error: stack bottom is not found for SP=256\n"));
    }
}

// mainThread must agree with onMainThread() in the crashing program. The last argument names each
// test after its kind, so a kind may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, CrashKindTest,
                         ::testing::Values(KindRow{"segv", SIGSEGV, "SIGSEGV", false},
                                           KindRow{"abort", SIGABRT, "SIGABRT", false},
                                           KindRow{"fpe", SIGFPE, "SIGFPE", false},
                                           KindRow{"ill", SIGILL, "SIGILL", false},
                                           KindRow{"bus", SIGBUS, "SIGBUS", false},
                                           KindRow{"badsp", SIGSEGV, "SIGSEGV", true},
                                           KindRow{"overflow", SIGSEGV, "SIGSEGV", true}),
                         [](const ::testing::TestParamInfo<KindRow>& info) { return std::string(info.param.kind); });

// ---- Against the full core of the same process --------------------------------------------------

TEST_F(CrashTest, WaitingThreadsMatchTheFullCore)
{
    // Parked, the program stays at its "ready" point, so gcore can take the full core of the same
    // workers that the light core shows later.
    CrashProgram program(kOutput, crashArguments("segv", {"--park"}));
    const qint64 pid = readyPid(program);
    ASSERT_EQ(pid, program.pid()) << program.err().constData();
    ASSERT_TRUE(toolSucceeds(QStringLiteral("gcore"), {"-o", "/tmp/full", QString::number(pid)}));
    // gcore adds a point and the pid to the prefix it is given.
    const QString full = QStringLiteral("/tmp/full.%1").arg(pid);
    // The program blocks SIGUSR1 before it prints "ready", so a signal sent before it reaches
    // sigwait stays pending and is not lost.
    ASSERT_EQ(kill(pid_t(pid), SIGUSR1), 0);
    const CrashOutcome outcome = program.wait();
    ASSERT_EQ(outcome.exitCode, 1) << outcome.err.constData();

    const GdbView light = readCore(dumpPath(pid), kBacktrace);
    const GdbView reference = readCore(full, kBacktrace);
    // QMap returns its keys sorted, so the lists are equal whenever the same threads are in both
    // cores.
    ASSERT_EQ(light.threads.keys(), reference.threads.keys()) << light.text.toStdString();
    int compared = 0;
    for (auto it = light.threads.constBegin(); it != light.threads.constEnd(); ++it) {
        // The crashing thread and the main thread have moved on since gcore looked.
        if (it.key() == light.currentLwp || it.key() == pid)
            continue;
        EXPECT_EQ(it.value().functions, reference.threads.value(it.key()).functions) << "LWP " << it.key();
        ++compared;
    }
    // Of three workers one crashed, which leaves 2. The count also fails the test if the loop
    // skipped everything and compared nothing.
    EXPECT_EQ(compared, kWorkers - 1);
    const qint64 lightSize = QFileInfo(dumpPath(pid)).size();
    const qint64 fullSize = QFileInfo(full).size();
    // The light core must stay under a hundredth of the full one: 200 KiB would need a full core
    // of more than 20000 KiB.
    EXPECT_LT(lightSize * 100, fullSize) << lightSize << " bytes against " << fullSize;
}

// ---- Where the dump cannot go -------------------------------------------------------------------

struct TakenRow {
    const char* name;
    const char* linkTarget;   // null: a regular file is in the way
    // Has a meaning only with a linkTarget: whether the link points at a file or dangles.
    bool targetExists;
};
void PrintTo(const TakenRow& row, std::ostream* os)
{
    *os << row.name;
}

class DumpPathTakenTest : public CrashTest, public ::testing::WithParamInterface<TakenRow> {};

// Nothing is written through what was there, no tool starts, and the process dies by its signal.
TEST_P(DumpPathTakenTest, NoDumpAndNoTool)
{
    const TakenRow row = GetParam();
    // The dump's name contains the pid, so the obstacle can be placed only once the program runs.
    // Parking it holds the crash back until that is done.
    CrashProgram program(kOutput, crashArguments("segv", {"--park"}));
    const qint64 pid = readyPid(program);
    ASSERT_EQ(pid, program.pid()) << program.err().constData();
    const QString dump = dumpPath(pid);
    if (row.targetExists) {
        ASSERT_TRUE(writeFile(QString::fromLatin1(row.linkTarget), "kept"));
    }
    if (row.linkTarget) {
        // The folder is there by now: installing the handler made it, and that comes before
        // "ready".
        ASSERT_EQ(symlink(row.linkTarget, QFile::encodeName(dump).constData()), 0);
    } else {
        ASSERT_TRUE(writeFile(dump, "kept"));
    }
    ASSERT_EQ(kill(pid_t(pid), SIGUSR1), 0);

    const CrashOutcome outcome = program.wait();
    // With no dump made, the signal's default action ends the process, so its parent sees SIGSEGV
    // and not status 1.
    EXPECT_EQ(outcome.termSignal, SIGSEGV) << "exit " << outcome.exitCode << "\n" << outcome.err.constData();
    EXPECT_TRUE(outcome.err.contains("(lightcore_generator) Error: can't open '" + QFile::encodeName(dump) +
                                     "' for writing!\n"))
        << outcome.err.constData();
    EXPECT_FALSE(QFileInfo::exists(kToolArgv));
    if (!row.linkTarget) {
        EXPECT_EQ(readFile(dump), "kept");
    } else if (row.targetExists) {
        EXPECT_EQ(readFile(QString::fromLatin1(row.linkTarget)), "kept");
    } else {
        // Opening a dangling link with plain O_CREAT would create its target, so the target must
        // still be missing.
        EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(row.linkTarget)));
    }
}

INSTANTIATE_TEST_SUITE_P(Taken, DumpPathTakenTest,
                         ::testing::Values(TakenRow{"file", nullptr, false},
                                           TakenRow{"dangling_link", "/tmp/planted", false},
                                           TakenRow{"link_to_file", "/tmp/victim", true}),
                         [](const ::testing::TestParamInfo<TakenRow>& info) { return std::string(info.param.name); });

// ---- No handler ---------------------------------------------------------------------------------

struct NoHandlerRow {
    const char* name;
    QByteArray environment;                 // "NAME=value", or empty
    // Runs before the program starts, because the folder is checked when the handler is installed.
    // False means the row could not be set up, which fails the test.
    std::function<bool()> prepare;          // plants a dump folder
    QStringList logLines;
};
void PrintTo(const NoHandlerRow& row, std::ostream* os)
{
    *os << row.name;
}

class NoHandlerTest : public CrashTest, public ::testing::WithParamInterface<NoHandlerRow> {};

TEST_P(NoHandlerTest, CrashEndsByItsSignal)
{
    const NoHandlerRow& row = GetParam();
    ASSERT_TRUE(row.prepare());
    QList<QByteArray> env;
    if (!row.environment.isEmpty())
        env << row.environment;
    CrashProgram program(kOutput, crashArguments("segv"), env);
    const CrashOutcome outcome = program.wait();
    EXPECT_EQ(outcome.termSignal, SIGSEGV) << "exit " << outcome.exitCode << "\n" << outcome.err.constData();
    // The handler's message is the first thing a handled crash prints, so its absence shows that
    // no handler was in place.
    EXPECT_FALSE(outcome.err.contains("zolvane_crash_handler:")) << outcome.err.constData();
    EXPECT_FALSE(QFileInfo::exists(kToolArgv));
    EXPECT_FALSE(QFileInfo::exists(dumpPath(program.pid())));
    // In the linked_folder row a dump written through the link would land here under its usual
    // file name.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/elsewhere/") + QFileInfo(dumpPath(program.pid())).fileName()));
    // Refusals at installation go to the program's trace log, not to standard error, and are
    // looked for there as parts of lines, in any order.
    const QString log = QString::fromLocal8Bit(readFile(kLog));
    for (const QString& line : row.logLines)
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
}

// chmod sets the exact mode, which mkdir would pass through the umask. The owner is changed last;
// giving a folder to another user takes root.
bool plantFolder(mode_t mode, uid_t owner)
{
    const QByteArray path = QFile::encodeName(kDumpFolder);
    return mkdir(path.constData(), 0700) == 0 && chmod(path.constData(), mode) == 0 &&
        chown(path.constData(), owner, 0) == 0;
}

const QString kDisabled = QStringLiteral("Error: crash handler will be disabled!");
const QString kFailed = QStringLiteral("Error : Failed to create application crash handler.");
const QString kNoFolder = QStringLiteral("Error: can't create directory '/tmp/zolvane_crash_dumps' for Zolvane dumps");

// The folder rows each break one rule and keep the others: a link to a folder that has a proper
// mode, a proper mode with a foreign owner, and the right owner without the sticky bit. Only these
// add kDisabled; switching the handler off by the environment logs no such line.
INSTANTIATE_TEST_SUITE_P(
    Refused, NoHandlerTest,
    ::testing::Values(
        NoHandlerRow{"switched_off", "ZOLVANE_CRASH_HANDLER=Off", [] { return true; },
                     {"Zolvane crash handler is turned off!", kFailed}},
        NoHandlerRow{"linked_folder", {},
                     [] {
                         return mkdir("/tmp/elsewhere", 0700) == 0 && chmod("/tmp/elsewhere", 01777) == 0 &&
                             symlink("/tmp/elsewhere", "/tmp/zolvane_crash_dumps") == 0;
                     },
                     {kNoFolder, kDisabled, kFailed}},
        NoHandlerRow{"strangers_folder", {}, [] { return plantFolder(01777, 65534); },
                     {kNoFolder,
                      QStringLiteral("Error: '/tmp/zolvane_crash_dumps' is there already, owned by user 65534 with mode "
                                     "1777: a name that another user made or may change is refused"),
                      kDisabled, kFailed}},
        NoHandlerRow{"unsticky_folder", {}, [] { return plantFolder(0777, 0); }, {kNoFolder, kDisabled, kFailed}}),
    [](const ::testing::TestParamInfo<NoHandlerRow>& info) { return std::string(info.param.name); });

// The folder checked at installation, removed later (as a clean-up of old files in /tmp may do)
// and planted again by another user before the crash: nothing is written through what is there
// then, and the crash takes its signal's road.
struct SwappedRow {
    const char* name;
    std::function<bool()> plant;
    // The message between "Error: " and the end of the line. It is compared whole, so the owner
    // and the octal mode in it have to match what was planted.
    QByteArray error;
};
void PrintTo(const SwappedRow& row, std::ostream* os)
{
    *os << row.name;
}

class DumpFolderSwappedTest : public CrashTest, public ::testing::WithParamInterface<SwappedRow> {};

TEST_P(DumpFolderSwappedTest, NoDumpThroughThePlantedFolder)
{
    const SwappedRow& row = GetParam();
    CrashProgram program(kOutput, crashArguments("segv", {"--park"}));
    const qint64 pid = readyPid(program);
    ASSERT_EQ(pid, program.pid()) << program.err().constData();
    // Shows that the folder was made at installation and that nothing is written to it before a
    // crash. rmdir also needs it empty.
    ASSERT_TRUE(QDir(kDumpFolder).isEmpty());
    ASSERT_EQ(rmdir(QFile::encodeName(kDumpFolder).constData()), 0);
    // Planted while the program is parked, so the check at installation has already passed and
    // only one made at the time of the crash can refuse the folder.
    ASSERT_TRUE(row.plant());
    ASSERT_EQ(kill(pid_t(pid), SIGUSR1), 0);

    const CrashOutcome outcome = program.wait();
    EXPECT_EQ(outcome.termSignal, SIGSEGV) << "exit " << outcome.exitCode << "\n" << outcome.err.constData();
    EXPECT_TRUE(outcome.err.contains("(lightcore_generator) Error: " + row.error + "\n")) << outcome.err.constData();
    EXPECT_FALSE(QFileInfo::exists(kToolArgv));
    // A folder that does not exist lists as empty, so both paths can be checked in every row.
    // Hidden entries are included, so a partly written file with a leading point would be found as
    // well.
    for (const QString& folder : {kDumpFolder, QStringLiteral("/tmp/elsewhere")})
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList()) << qPrintable(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Planted, DumpFolderSwappedTest,
    ::testing::Values(
        SwappedRow{"link_to_a_strangers_folder",
                   [] {
                       // The target has the sticky mode but belongs to user 65534. The expected
                       // error names the link, so the open must fail before owner and mode are
                       // looked at.
                       return mkdir("/tmp/elsewhere", 0700) == 0 && chmod("/tmp/elsewhere", 01777) == 0 &&
                           chown("/tmp/elsewhere", 65534, 0) == 0 && symlink("/tmp/elsewhere", "/tmp/zolvane_crash_dumps") == 0;
                   },
                   "can't open dump folder '/tmp/zolvane_crash_dumps' (a link is not followed)!"},
        SwappedRow{"strangers_folder", [] { return plantFolder(01777, 65534); },
                   "dump folder '/tmp/zolvane_crash_dumps' (owner 65534, mode 1777) may be changed by another user: "
                   "no dump is written there!"},
        SwappedRow{"unsticky_folder", [] { return plantFolder(0777, 0); },
                   "dump folder '/tmp/zolvane_crash_dumps' (owner 0, mode 0777) may be changed by another user: no "
                   "dump is written there!"}),
    [](const ::testing::TestParamInfo<SwappedRow>& info) { return std::string(info.param.name); });

// ---- Smaller roads ------------------------------------------------------------------------------

// Without a report tool the program starts itself with the dump.
TEST_F(CrashTest, OwnExecutableIsTheDefaultReportTool)
{
    // A single worker is enough, since it is the one that crashes. No --report-tool is passed, so
    // the program's own path is used.
    CrashProgram program(kOutput, {"--threads", "1", "segv"});
    const CrashOutcome outcome = program.wait();
    ASSERT_EQ(outcome.exitCode, 1) << outcome.err.constData();
    // The second instance inherits standard output and so writes to the same file, perhaps after
    // the first has ended. untilDeadline keeps the search going past that end.
    EXPECT_EQ(program.waitForLine("crash-report ", 20000, true), "crash-report " + QFile::encodeName(dumpPath(program.pid())));
}

// A debugger that sees the threading library looks for thread records a light core lacks: its
// name is changed in the core's copy of the module list.
TEST_F(CrashTest, ThreadingLibraryIsSavedUnderAnotherName)
{
    // Preloading puts the library in the module list even where the C library has the thread
    // functions itself and nothing else would load it.
    CrashProgram program(kOutput, crashArguments("segv"), {"LD_PRELOAD=libpthread.so.0"});
    const CrashOutcome outcome = program.wait();
    ASSERT_EQ(outcome.exitCode, 1) << outcome.err.constData();
    const GdbView gdb = readCore(dumpPath(program.pid()), {"info sharedlibrary"});
    // The new name is as long as the old, with one letter changed, so it fits in the same place
    // and the rest of the module list stays valid.
    EXPECT_TRUE(gdb.text.contains(QLatin1String("/libathread.so.0"))) << gdb.text.toStdString();
    // Searches gdb's messages as well as the library list, so a warning that mentions the old name
    // fails the test too.
    EXPECT_FALSE(gdb.text.contains(QLatin1String("libpthread"))) << gdb.text.toStdString();
}

} // namespace
