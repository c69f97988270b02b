#pragma once
// A second user for tests that prove what root does while another user acts: a child of the test
// process (in its namespaces) under another user id, doing its work until the object ends it.
// The work is prepared before fork(2) and makes only system calls after it (the test has
// threads); it writes a byte to its report descriptor once it got through.

#include <functional>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

class SecondUser
{
public:
    SecondUser(uid_t uid, const std::function<void(int report)>& work)
    {
        if (pipe2(m_report, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid != 0)
            return;
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(2);
        work(m_report[1]);
        _exit(2);
    }
    ~SecondUser()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : m_report)
            if (fd >= 0)
                close(fd);
    }
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;

    bool started() const { return m_pid > 0; }
    bool gotThrough() const
    {
        pollfd ready = {m_report[0], POLLIN, 0};
        return poll(&ready, 1, 0) == 1;
    }

private:
    pid_t m_pid = -1;
    int m_report[2] = {-1, -1};
};
