#pragma once
// Replays every input a fuzzer ever stopped on (the files of a regressions folder) through the
// fuzz target's entry function, which the normal build compiles without libFuzzer.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

typedef void (*FuzzEntry)(const uint8_t* data, size_t size);

inline void ReplayFuzzRegressions(const QString& folder, FuzzEntry entry)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty()) << "no saved inputs in " << folder.toStdString();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray input = file.readAll();
        entry(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
    }
}
