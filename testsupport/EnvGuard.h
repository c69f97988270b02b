/*
 * Every change first pushes the variable's current state onto a list, which the destructor
 * replays.
 */
#pragma once
// Sets or unsets environment variables for one test and puts the old values back afterwards.

#include <QByteArray>
#include <QtGlobal>

#include <vector>

class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard()
    {
        // Newest first: after "a" is set to "b" and then "c", this writes "b", then "a".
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
        // Needed because qgetenv returns an empty array for both an unset and an empty variable.
        bool wasSet;
    };
    void save(const char* name) { m_saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)}); }
    std::vector<Saved> m_saved;
};
