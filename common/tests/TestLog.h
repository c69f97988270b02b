#pragma once
// Points the trace log at a file of its own for the life of the object.

#include "common/Logger.h"

#include <QFile>
#include <QTemporaryDir>

class TestLog {
public:
    TestLog() { log_set_file(QFile::encodeName(m_dir.path()).constData(), "test.log"); }
    QByteArray text() const
    {
        QFile f(m_dir.filePath(QStringLiteral("test.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool contains(const char* line) const { return text().contains(line); }

private:
    QTemporaryDir m_dir;
};
