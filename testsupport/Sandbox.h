#pragma once
// Runs a function or a program in a child process with private namespaces, so that a test may
// mount, bind over /etc, listen on fixed ports, make semaphores or see itself as PID 1 without
// touching the machine: everything it made goes away with the child.
//
//     ZLV_SKIP_UNLESS_SANDBOX();
//     Sandbox box(Sandbox::Mount | Sandbox::Network);
//     box.tmpfs(dir.path()).etcFile("passwd", myPasswd);
//     const SandboxResult r = box.exec({"getent", "passwd", "alice"});
//     ASSERT_TRUE(r.ok()) << r;
//
// The mount namespace's root is made private first, so no mount leaks back. The checkout and the
// build folder stay reachable under every mount that covers them (testsupport/KeptPaths.h). A network namespace
// has only the loopback interface, up. With Pid the child is PID 1 of its namespace (with its own
// /proc when Mount is given too) and every process it starts dies with it. A function runs in a
// forked copy of the test process: it returns the exit status and must not use gtest assertions.
// Standard output and error of the child are captured, standard input is the given bytes (or
// empty). Making namespaces needs root: a developer's run as another user skips these tests.
// Sandbox(0) makes none: a child process with captured output, for anyone.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

struct SandboxResult {
    QString setupError;    // why the sandbox could not be made or the program not started
    int exitCode = -1;     // -1 when a signal ended the child or it never ran
    int termSignal = 0;
    bool timedOut = false; // killed at the deadline
    QByteArray out;
    QByteArray err;

    bool ok() const { return setupError.isEmpty() && !timedOut && termSignal == 0 && exitCode == 0; }
};

// "exit 3; stderr: ..." for assertion messages.
std::ostream& operator<<(std::ostream& os, const SandboxResult& result);

class Sandbox {
public:
    enum Namespace { Mount = 0x1, Network = 0x2, Pid = 0x4, Ipc = 0x8 };
    enum BindMode { ReadWrite, ReadOnly };

    explicit Sandbox(int namespaces = Mount);

    // Mounts made in this order inside the child (they need Mount); the mount points must exist.
    Sandbox& tmpfs(const QString& where, const QString& options = QStringLiteral("size=64m,mode=0755"));
    Sandbox& bind(const QString& source, const QString& target, BindMode mode = ReadWrite);
    // A file of the child's own /etc: a copy of the machine's /etc, with `name` (relative to /etc)
    // a copy of `source`, is bound over /etc as a whole before the other mounts. Never a bind of a
    // single file, which a replaced machine file would take away from under the child.
    Sandbox& etcFile(const QString& name, const QString& source);
    // Variables set for the child on top of the test's environment.
    Sandbox& env(const QByteArray& name, const QByteArray& value);
    Sandbox& input(const QByteArray& bytes);
    Sandbox& workingDirectory(const QString& path);
    // The child is killed when it runs longer (default two minutes).
    Sandbox& timeout(int milliseconds);

    SandboxResult run(const std::function<int()>& body) const;
    // argv[0] is looked up in PATH.
    SandboxResult exec(const QStringList& argv) const;

    // Empty when private namespaces can be made here; else the reason to skip.
    static QString unavailable();
    // cp -a /etc to `copy` (a folder not there yet); empty on success, else why not.
    static QString copyEtc(const QString& copy);

private:
    struct MountStep {
        QByteArray source;
        QByteArray target;
        QByteArray options;   // tmpfs options; empty for a bind mount
        bool tmpfs = false;
        bool readOnly = false;
        bool etcFile = false;   // source is copied to target, relative to the private /etc
    };

    SandboxResult start(const std::function<int()>& body, const QStringList& argv) const;

    int m_nNamespaces;
    QList<MountStep> m_mounts;
    QList<QByteArray> m_env;
    QByteArray m_input;
    QByteArray m_workingDirectory;
    int m_nTimeoutMs = 120000;
};

#define ZLV_SKIP_UNLESS_SANDBOX()                                   \
    do {                                                            \
        const QString zlvSandboxMissing = Sandbox::unavailable();  \
        if (!zlvSandboxMissing.isEmpty())                           \
            GTEST_SKIP() << zlvSandboxMissing.toStdString();        \
    } while (0)
