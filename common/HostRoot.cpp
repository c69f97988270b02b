/*
 * Keeps an optional root prefix behind a mutex and puts it before absolute paths.
 */
#include "common/HostRoot.h"

#include <QFile>
#include <QMutex>

static QBasicMutex g_rootLock;
static QString* g_root; // null: the real root

void setHostRoot(const QString& root)
{
    QMutexLocker lock(&g_rootLock);
    delete g_root;
    g_root = root.isEmpty() ? nullptr : new QString(root);
}

QByteArray hostFilePath(const char* absolutePath)
{
    QMutexLocker lock(&g_rootLock);
    if (!g_root)
        return QByteArray(absolutePath);
    // Plain concatenation: root /tmp/t and /proc/meminfo give /tmp/t/proc/meminfo.
    return QFile::encodeName(*g_root) + absolutePath;
}
