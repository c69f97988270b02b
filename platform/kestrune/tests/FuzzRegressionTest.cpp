// Replays every saved fuzz input of the disk API (platform/kestrune/fuzz/regressions/<entry>).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/kestrune/fuzz/KestruneFuzzInput.h"

namespace {

void Replay(const char* folder, void (*entry)(const uint8_t*, size_t))
{
    const QDir dir(QStringLiteral(ZLV_SOURCE_DIR "/platform/kestrune/fuzz/regressions/") + folder);
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty()) << "no saved inputs in " << folder;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray input = file.readAll();
        entry(reinterpret_cast<const uint8_t*>(input.constData()), (size_t)input.size());
    }
}

TEST(KestruneFuzzRegressions, Disks)
{
    Replay("disk", fuzzDiskInput);
}

TEST(KestruneFuzzRegressions, LvmMetadata)
{
    Replay("lvm", fuzzLvmInput);
}

TEST(KestruneFuzzRegressions, ExtVolumes)
{
    Replay("ext", fuzzExtInput);
}

}   // namespace
