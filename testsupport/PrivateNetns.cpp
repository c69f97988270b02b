#include "testsupport/PrivateNetns.h"

#include <QtGlobal>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

PrivateNetns::PrivateNetns()
{
    m_homeFd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_homeFd < 0 || ::unshare(CLONE_NEWNET) != 0)
        m_error = QStringLiteral("cannot make a network namespace: %1").arg(QString::fromLocal8Bit(strerror(errno)));
}

PrivateNetns::~PrivateNetns()
{
    if (m_homeFd < 0)
        return;
    if (::setns(m_homeFd, CLONE_NEWNET) != 0)
        qFatal("cannot return to the test's own network namespace");
    ::close(m_homeFd);
}
