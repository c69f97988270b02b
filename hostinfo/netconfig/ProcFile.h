#pragma once
// A /proc (or /sys) text file of the host read line by line, opened through the host root so
// that tests can put a fixture in its place.

#include "common/HostRoot.h"

#include <QByteArray>

#include <stdio.h>
#include <stdlib.h>

namespace ZlvNet_Private {

class ProcFile {
public:
    explicit ProcFile(const char* absolutePath) : m_file(fopen(hostFilePath(absolutePath).constData(), "re")) {}
    ~ProcFile()
    {
        if (m_file)
            fclose(m_file);
        free(m_line);
    }
    ProcFile(const ProcFile&) = delete;
    ProcFile& operator=(const ProcFile&) = delete;

    bool isOpen() const { return m_file != nullptr; }

    // The next line with its line end, at most size - 1 bytes of it (a longer line comes in
    // pieces); false at the end of the file or on a read error.
    bool readLine(char* buffer, int size) { return fgets(buffer, size, m_file) != nullptr; }

    // The next whole line with its line end; null at the end of the file or on a read error.
    const char* readLine()
    {
        return getline(&m_line, &m_capacity, m_file) >= 0 ? m_line : nullptr;
    }

private:
    FILE* m_file;
    char* m_line = nullptr;
    size_t m_capacity = 0;
};

} // namespace ZlvNet_Private
