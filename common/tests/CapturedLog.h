#pragma once
// Points the trace log at a private file and reads back what a test wrote to it.

#include "common/Logger.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <ostream>
#include <vector>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

class CapturedLog {
public:
    CapturedLog() { log_set_file(m_dir.path().toUtf8().constData(), "trace.log"); }

    // Forgets what was written so far.
    void mark() { m_offset = readAll().size(); }
    QString text() const { return readAll().mid(m_offset); }
    int count(const QString& needle) const { return text().count(needle); }
    bool contains(const QString& needle) const { return count(needle) > 0; }

private:
    QString readAll() const
    {
        QFile f(m_dir.filePath("trace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir m_dir;
    int m_offset = 0;
};

// Sets or unsets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
public:
    ~EnvGuard()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->wasSet)
                qputenv(it->name.constData(), it->value);
            else
                qunsetenv(it->name.constData());
        }
    }
    void set(const char* name, const QByteArray& value)
    {
        save(name);
        qputenv(name, value);
    }
    void unset(const char* name)
    {
        save(name);
        qunsetenv(name);
    }

private:
    struct Saved {
        QByteArray name;
        QByteArray value;
        bool wasSet;
    };
    void save(const char* name) { m_saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)}); }
    std::vector<Saved> m_saved;
};
