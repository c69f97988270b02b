#pragma once
// Points the trace log at a private file for the life of the object and reads back what the code
// under test logged, so that no test writes into the machine's trace log.

#include "common/Logger.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <ostream>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// What the trace log shows of a message: one line, its line feeds and carriage returns escaped.
inline QByteArray AsLogged(QByteArray text)
{
    return text.replace('\r', "\\r").replace('\n', "\\n");
}

class TraceLogCapture {
public:
    TraceLogCapture() { log_set_file(QFile::encodeName(m_dir.path()).constData(), "trace.log"); }
    ~TraceLogCapture() { log_set_file("/dev", "null"); }
    TraceLogCapture(const TraceLogCapture&) = delete;
    TraceLogCapture& operator=(const TraceLogCapture&) = delete;

    QString path() const { return m_dir.filePath(QStringLiteral("trace.log")); }
    QByteArray bytes() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll().mid(m_offset) : QByteArray();
    }
    QString text() const { return QString::fromUtf8(bytes()); }
    int count(const QString& needle) const { return text().count(needle); }
    bool contains(const QString& needle) const { return text().contains(needle); }
    // Forgets what was logged so far.
    void mark()
    {
        QFile f(path());
        m_offset = f.open(QIODevice::ReadOnly) ? f.size() : 0;
    }

private:
    QTemporaryDir m_dir;
    qint64 m_offset = 0;
};
