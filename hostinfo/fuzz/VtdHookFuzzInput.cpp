/*
 * Stores arbitrary bytes as the hook list under a temporary host root, and aborts unless the list
 * read from them survives being written and read again.
 */
#include "hostinfo/fuzz/HostInfoFuzzInputs.h"

#include "common/HostRoot.h"
#include "common/QtMessageLog.h"
#include "hostinfo/CVtdSetup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdlib.h>

void fuzzVtdHookInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir root;
    static const bool ready = (installQtMessageLog(), QDir().mkpath(root.filePath(QStringLiteral("etc/zolvane"))));
    if (!ready)
        return;
    setHostRoot(root.path());
    QFile file(root.filePath(QStringLiteral("etc/zolvane/vtd.hook")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        return;
    // Closing flushes QFile's buffer, so the read below sees all the bytes.
    file.close();

    QList<_vtd_dev_cfg> list = CVtdSetup::readDeviceList();
    if (!CVtdSetup::writeDeviceList(list) || CVtdSetup::readDeviceList() != list)
        abort();
    setHostRoot(QString());
}
