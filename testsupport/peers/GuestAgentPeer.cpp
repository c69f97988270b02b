/*
 * Starts the guest agent in the constructor and ends it in the destructor. The constructor checks
 * the program, the sandbox and the user, prepares the folder, launches the agent through unshare
 * and setpriv, and polls for its socket. A step that fails leaves its reason in m_error and ends
 * the constructor, so an empty m_error means the socket appeared.
 */
#include "testsupport/peers/GuestAgentPeer.h"

#include "testsupport/Sandbox.h"
#include "testsupport/peers/PeerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kStartMs = 20000;
// Requests that would change this machine if the agent could carry them out.
const char kBlocked[] = "guest-shutdown,guest-set-time,guest-file-open,guest-file-write,guest-set-user-password,"
                        "guest-fsfreeze-freeze,guest-fsfreeze-freeze-list,guest-fstrim,guest-suspend-disk,"
                        "guest-suspend-ram,guest-suspend-hybrid,guest-set-vcpus,guest-set-memory-blocks,"
                        "guest-ssh-add-authorized-keys,guest-ssh-remove-authorized-keys";

} // namespace

GuestAgentPeer::GuestAgentPeer(const QString& folder) : m_folder(folder + QStringLiteral("/agent"))
{
    // Given explicit folders, the search does not use PATH, which often lacks the sbin folders for
    // ordinary users.
    const QString agent = QStandardPaths::findExecutable(QStringLiteral("qemu-ga"), {"/usr/sbin", "/usr/bin", "/sbin"});
    if (agent.isEmpty()) {
        m_error = QStringLiteral("qemu-ga is not installed (Debian package qemu-guest-agent)");
        return;
    }
    m_error = Sandbox::unavailable();
    if (!m_error.isEmpty())
        return;
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) {
        m_error = QStringLiteral("no user nobody");
        return;
    }
    const QByteArray local = QFile::encodeName(m_folder);
    // Mode 0711 lets nobody pass through the parent folder without listing it. The agent's own
    // folder changes owner because the agent, running as nobody, creates its socket and pid file
    // there.
    if (chmod(QFile::encodeName(folder).constData(), 0711) != 0 || !QDir().mkpath(m_folder)
        || chown(local.constData(), nobody->pw_uid, nobody->pw_gid) != 0 || chmod(local.constData(), 0755) != 0) {
        m_error = QStringLiteral("the agent's folder %1 could not be made").arg(m_folder);
        return;
    }
    // The namespaces come first, as they need root; the user change follows. --fork is needed
    // because a new PID namespace takes in the children of unshare, not unshare itself.
    StartTiedToTest(m_process, QStringLiteral("unshare"),
                    {"--mount", "--propagation", "private", "--net", "--pid", "--fork", "--kill-child", "--",
                     "setpriv", QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                     QStringLiteral("--regid=%1").arg(nobody->pw_gid), "--clear-groups", "--no-new-privs", "--",
                     "setpriv", "--pdeathsig", "KILL", "--", agent, "-m", "unix-listen", "-p", socketPath(), "-f", m_folder + "/qga.pid", "-t", m_folder,
                     "-b", QLatin1String(kBlocked)});
    QElapsedTimer clock;
    clock.start();
    // The socket file is the sign of readiness. Checking the process as well reports an early exit
    // at once instead of after 20 s.
    while (!QFileInfo(socketPath()).exists()) {
        if (m_process.state() == QProcess::NotRunning || clock.elapsed() > kStartMs) {
            m_process.waitForFinished(100);
            m_error = QStringLiteral("qemu-ga did not listen: %1")
                          .arg(QString::fromLocal8Bit(m_process.readAllStandardError()));
            StopPeerProcess(m_process, 0);
            return;
        }
        QThread::msleep(20);
    }
}

// unshare ignores SIGTERM while it waits for its child, so it is killed; the agent, whose parent
// it is, dies with it (a parent-death signal set after the user change, which clears the first).
GuestAgentPeer::~GuestAgentPeer()
{
    StopPeerProcess(m_process, 0);
}

QString GuestAgentPeer::channelXml(const QString& socket)
{
    // The target name is the one by which libvirt recognises the guest agent's channel.
    return QStringLiteral("<channel type='unix'><source mode='bind' path='%1'/>"
                          "<target type='virtio' name='org.qemu.guest_agent.0'/></channel>")
        .arg(socket);
}
