#pragma once
// Shared set-up of the inventory tests: a private trace log at the trace level, a fixture root
// that stands for "/", and fresh process-wide caches.

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "hostinfo/CDspHostInfo.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

class HostInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_previousLevel = GetLogLevel();
        SetLogLevel(L_TRACE);
        CDspHostInfo::resetProcessCaches();
    }
    void TearDown() override
    {
        setHostRoot(QString());
        SetLogLevel(m_previousLevel);
        CDspHostInfo::resetProcessCaches();
    }

    // Makes the fixture root stand for "/".
    void useRoot() { setHostRoot(m_root.path()); }
    // Writes a file under the fixture root ("/proc/meminfo" → <root>/proc/meminfo).
    void put(const QString& hostPath, const QByteArray& content, QFile::Permissions extra = {})
    {
        const QString path = m_root.path() + hostPath;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(writeFile(path, content)) << qPrintable(path);
        if (extra)
            QFile::setPermissions(path, QFile::permissions(path) | extra);
    }

    // Makes a symbolic link under the fixture root to target (kept as given: relative, absolute
    // on the real system, or dangling).
    void link(const QString& hostPath, const QString& target)
    {
        const QString path = m_root.path() + hostPath;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0)
            << qPrintable(path);
    }
    // The host path of a local path under the fixture root ("<root>/dev/sr0" → "/dev/sr0").
    QString hostPathOf(const QString& local) const
    {
        const QString root = QFileInfo(m_root.path()).canonicalFilePath();
        return local.startsWith(root + '/') ? local.mid(root.size()) : local;
    }

    TraceLogCapture m_log;
    QTemporaryDir m_root;
    int m_previousLevel = 2;
};
