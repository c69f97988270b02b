/*
 * Moves the calling thread into a new network namespace, has a child process hold a second one,
 * and joins them with a veth pair set up by the ip tool. Commands for the far side go through
 * nsenter, which finds that namespace by the holder's process id, so they work only while the
 * holder lives. The constructor returns once both ends report a carrier or m_error says why not;
 * the destructor stops the holder and takes the thread home.
 */
#include "testsupport/NetnsLink.h"

#include "testsupport/Tool.h"
#include "testsupport/peers/PeerProcess.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

QString namespaceOf(const QString& procPath)
{
    return QFileInfo(procPath).symLinkTarget();
}

} // namespace

NetnsLink::NetnsLink()
{
    // unshare and setns act on the calling thread alone, hence thread-self and not self. The open
    // descriptor is the way back to the old namespace.
    m_homeFd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_homeFd < 0 || ::unshare(CLONE_NEWNET) != 0) {
        m_error = QStringLiteral("cannot make a network namespace: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    // run() has usually left the failing command and its output in m_error; the general text is
    // only for when it has not.
    if (!setUp() && m_error.isEmpty())
        m_error = QStringLiteral("the namespaces could not be joined");
}

NetnsLink::~NetnsLink()
{
    StopPeerProcess(m_holder, 2000);
    if (m_homeFd >= 0) {
        // This must run on the thread that made the object. Carrying on after a failure would
        // leave later tests in the wrong namespace, so the program ends instead.
        if (::setns(m_homeFd, CLONE_NEWNET) != 0)
            qFatal("cannot return to the test's own network namespace");
        ::close(m_homeFd);
    }
}

QStringList NetnsLink::farPrefix() const
{
    return {QStringLiteral("nsenter"), QStringLiteral("--net=/proc/%1/ns/net").arg(m_holder.processId()), QStringLiteral("--")};
}

QStringList NetnsLink::farCommand(const QString& program, const QStringList& arguments) const
{
    return farPrefix() + QStringList{program} + arguments;
}

bool NetnsLink::run(const QStringList& argv)
{
    const SandboxResult r = runTool(argv.first(), argv.mid(1));
    if (!r.ok())
        m_error = QStringLiteral("%1: %2").arg(argv.join(QLatin1Char(' ')), QString::fromLocal8Bit(r.err));
    return r.ok();
}

bool NetnsLink::setUp()
{
    // The holder starts in the near namespace and moves on into a new one: the far one.
    StartTiedToTest(m_holder, QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("sleep"), QStringLiteral("3600")});
    const QString nearNs = namespaceOf(QStringLiteral("/proc/thread-self/ns/net"));
    const QString holderNs = QStringLiteral("/proc/%1/ns/net");
    QElapsedTimer t;
    t.start();
    while (m_holder.state() != QProcess::NotRunning && t.elapsed() < 10000) {
        const QString ns = namespaceOf(holderNs.arg(m_holder.processId()));
        // unshare enters the new namespace before it executes sleep, so once the process is sleep,
        // its id leads to the far namespace and can be handed to ip and nsenter.
        if (!ns.isEmpty() && ns != nearNs && QFileInfo(QStringLiteral("/proc/%1/exe").arg(m_holder.processId())).symLinkTarget().endsWith(QLatin1String("sleep")))
            break;
        QThread::msleep(10);
    }
    const QString pid = QString::number(m_holder.processId());
    const QString near = nearInterface(), far = farInterface();
    if (!run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")})
        || !run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"), near, QStringLiteral("type"), QStringLiteral("veth"),
                 QStringLiteral("peer"), QStringLiteral("name"), far, QStringLiteral("netns"), pid})
        || !run({QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"), nearAddress().toString() + QStringLiteral("/24"),
                 QStringLiteral("brd"), QStringLiteral("+"), QStringLiteral("dev"), near})
        || !run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), near, QStringLiteral("up")})
        || !run(farCommand(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}))
        || !run(farCommand(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("add"), farAddress().toString() + QStringLiteral("/24"),
                                                  QStringLiteral("brd"), QStringLiteral("+"), QStringLiteral("dev"), far}))
        || !run(farCommand(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), far, QStringLiteral("up")})))
        return false;
    // Up on both ends: each reports a carrier (the far one can lag by the kernel's link-watch delay,
    // and a program there finds no interface to broadcast on until then).
    t.restart();
    bool nearUp = false;
    while (t.elapsed() < 10000) {
        // Once seen, the near carrier is not asked for again; until then no process is started for
        // the far end.
        nearUp = nearUp || (QNetworkInterface::interfaceFromName(near).flags() & QNetworkInterface::IsRunning);
        // runTool takes the program by itself, so mid(1) drops the leading "nsenter" from the
        // prefix.
        if (nearUp && runTool(QStringLiteral("nsenter"), farPrefix().mid(1) + QStringList{QStringLiteral("ip"), QStringLiteral("-o"),
                                                                                        QStringLiteral("link"), QStringLiteral("show"), far})
                          .out.contains(" state UP "))
            return true;
        QThread::msleep(20);
    }
    m_error = QStringLiteral("%1 or %2 has no carrier").arg(near, far);
    return false;
}
