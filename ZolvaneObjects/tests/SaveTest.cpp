// Saving under failure: a full file system, an fsync that fails, and the system calls of a
// save as another process sees them.
#include "ZolvaneObjects/CTestShelf.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"
#include "testsupport/Sandbox.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <memory>

#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Saving is checked from outside the process: the bodies run in a sandboxed child against a full
// file system or a failing fsync, and a traced run shows the order of system calls. A child
// reports through its exit code, with 0 for success and a small number for the check that failed;
// this value stays clear of those numbers and tells the parent to skip. Both the in-place save and
// the one through a temporary file are covered.
constexpr int kSkip = 77;

class SaveTest : public XmlTestBase {
protected:
    // The caller owns the shelf that is returned, and the tests put it in a unique_ptr at once.
    // The count sets the size of the document: 400 titles alone take more than 17,000 bytes, while
    // 20 take less than 1,000.
    static CTestShelf* shelfWithBooks(int count)
    {
        CTestShelf* shelf = new CTestShelf;
        shelf->setLabel("shelf");
        for (int i = 0; i < count; ++i) {
            CTestBook* book = new CTestBook;
            book->setTitle(QString("book number %1 with a reasonably long title").arg(i));
            shelf->m_lstBook.append(book);
        }
        return shelf;
    }
};

TEST_F(SaveTest, FullFileSystemLeavesTheOldDocumentWhole)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    const QString dir = path("small");
    ASSERT_TRUE(QDir().mkdir(dir));
    // The body returns 0 when every check held, else the number of the check that failed.
    const SandboxResult r = Sandbox(Sandbox::Mount).tmpfs(dir, "size=64k").run([&]() -> int {
        const QString file = dir + "/doc.xml";
        std::unique_ptr<CTestShelf> small(shelfWithBooks(20));
        if (small->saveToFile(file, true, true) != ZLV_S_OK)
            return 1;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return 2;
        const QByteArray before = f.readAll();
        f.close();

        // Fill the rest of the file system.
        QFile filler(dir + "/filler");
        // Unbuffered, so that each write reaches the file system and a full disk shows in its
        // result instead of at close.
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return 3;
        const QByteArray block(4096, 'f');
        // Stops at the first short or failed write, when no whole block fits any more.
        while (filler.write(block) == block.size()) {
        }
        filler.close();

        std::unique_ptr<CTestShelf> big(shelfWithBooks(400));
        // Lack of space has its own result code, separate from the general save error, and the old
        // bytes must be unchanged even though this save works in place.
        if (big->saveToFile(file, true, true) != ZLV_E_XML_SAVE_SPACE)
            return 4;
        if (!f.open(QIODevice::ReadOnly) || f.readAll() != before)
            return 5;
        f.close();

        // The same through a temporary file: the old file stays and no temporary is left.
        big->enableSafeSave();
        if (big->saveToFile(file, true, true) != ZLV_E_XML_SAVE_SPACE)
            return 6;
        if (!f.open(QIODevice::ReadOnly) || f.readAll() != before)
            return 7;
        // Just the document and the filler may remain; a third file would be a leftover temporary.
        if (QDir(dir).entryList(QDir::Files).size() != 2)
            return 8;
        return 0;
    });
    EXPECT_TRUE(r.ok()) << r;
}

// fsync answers EIO in the child: the save must fail.
TEST_F(SaveTest, FsyncFailureIsASaveFailure)
{
    const QString file = path("doc.xml");
    const SandboxResult r = Sandbox(0).run([&]() -> int {
        // Loads the system call number. For fsync the jump goes on to the next statement, which
        // returns EIO; for other calls it skips one statement and allows them.
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
        // An unprivileged process may install a filter only after giving up new privileges, so the
        // order of the two calls matters.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
            || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            return kSkip;
        std::unique_ptr<CTestShelf> shelf(shelfWithBooks(2));
        if (shelf->saveToFile(file, true, true) != ZLV_E_XML_SAVE)
            return 1;
        // A failed save must not leave the shelf recording the file as its own.
        if (!shelf->getFileName().isEmpty())
            return 2;
        shelf->enableSafeSave();
        if (shelf->saveToFile(file, true, true) != ZLV_E_XML_SAVE)
            return 3;
        return QDir(QFileInfo(file).absolutePath()).entryList({"doc.xml.tmp.*"}, QDir::Files).isEmpty() ? 0 : 4;
    });
    // The skip has to be raised here, as the child can hand back just its exit code.
    if (r.exitCode == kSkip)
        GTEST_SKIP() << "seccomp filters unavailable";
    EXPECT_TRUE(r.ok()) << r;
    // On Linux EIO is 5, the number expected in the log.
    EXPECT_TRUE(logText().contains("fsync() failed - errno 5."));
}

class SaveSyscallTest : public SaveTest, public ::testing::WithParamInterface<bool> {};

// One reservation, one write, one fsync, and a rename only with the temporary file.
TEST_P(SaveSyscallTest, SequenceSeenByStrace)
{
    const bool safe = GetParam();
    // Old content with an easily recognised pattern, so that the last check can find any bytes a
    // save left behind.
    write("doc.xml", QByteArray(10000, 'o'));
    // The sanitizers' leak check cannot run under ptrace.
    const SandboxResult r = Sandbox(0).env("ASAN_OPTIONS", "detect_leaks=0")
                                .exec({"strace", "-f", "-qq", "-o", path("trace.txt"), "-e",
                                       "trace=openat,write,pwrite64,writev,fsync,fdatasync,fallocate,ftruncate,"
                                       "rename,renameat,renameat2",
                                       NODE_SAVE_DRIVER, path("doc.xml"), safe ? "safe" : "plain"});
    if (!r.setupError.isEmpty() || r.termSignal != 0 || !QFile::exists(path("trace.txt")))
        GTEST_SKIP() << "strace cannot trace here";
    ASSERT_TRUE(r.ok()) << r;

    // Only the calls on the document's descriptors count (the runtime writes elsewhere).
    QStringList calls;
    QSet<QString> fds;
    // Captures the call name, first argument, remaining arguments and result, after an optional
    // process id. For "12 fsync(5) = 0" these are "fsync", "5", nothing and "0".
    const QRegularExpression call("^(?:\\d+\\s+)?(\\w+)\\(([^,)]*)(.*)\\)\\s+=\\s+(-?\\d+)");
    for (const QString& line : QString::fromUtf8(read("trace.txt")).split('\n')) {
        const QRegularExpressionMatch m = call.match(line);
        if (!m.hasMatch())
            continue;
        const QString name = m.captured(1);
        if (name == "openat") {
            // The result of openat is the descriptor to follow. The text also matches names that
            // merely begin with doc.xml, such as doc.xml.tmp.*, so writes to the temporary file
            // are counted too.
            if (m.captured(3).contains("/doc.xml"))
                fds.insert(m.captured(4));
        } else if (name.startsWith("rename") || fds.contains(m.captured(2))) {
            // Renames are counted whatever their arguments, since they take paths and not a
            // descriptor.
            calls << name;
        }
    }
    const QStringList expected = safe
        ? QStringList{"fallocate", "ftruncate", "pwrite64", "fsync", "rename"}
        : QStringList{"fallocate", "ftruncate", "pwrite64", "fsync"};
    EXPECT_EQ(calls, expected) << qPrintable(QString::fromUtf8(read("trace.txt")));
    EXPECT_TRUE(wellFormed("doc.xml"));
    EXPECT_FALSE(read("doc.xml").contains("ooo"));
}

INSTANTIATE_TEST_SUITE_P(Modes, SaveSyscallTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Gives the two runs readable names in place of parameter numbers.
                             return info.param ? std::string("SafeSave") : std::string("InPlace");
                         });

} // namespace
