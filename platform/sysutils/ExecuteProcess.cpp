#include "platform/sysutils/ExecuteProcess.h"

#include <QFile>

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace Zlv {

int ExecuteProcess(const char* commandLine)
{
    if (!commandLine)
        return -1;
    return system(commandLine);
}

int ExecuteProcess(const QStringList& argv, ProcessOutput output)
{
    if (argv.isEmpty() || argv.first().isEmpty()) {
        errno = EINVAL;
        return -1;
    }
    QList<QByteArray> encoded;
    for (const QString& a : argv)
        encoded.append(QFile::encodeName(a));
    std::vector<char*> args;
    for (QByteArray& a : encoded)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == ProcessOutput::Discard) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    // posix_spawnp reports a program that cannot be executed as its own result (glibc waits
    // for the exec), so such a program is -1 here, not an exit status of 127.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

} // namespace Zlv
