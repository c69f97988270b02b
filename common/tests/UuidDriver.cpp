// Prints new UUIDs, one per line, after hiding random devices in a private mount namespace:
//   uuid_driver <count> [no-urandom | no-devices | no-devices-no-net]
#include "common/Uuid.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

static int hideDevices(bool keepRandom, bool isolateNetwork)
{
    if (unshare(CLONE_NEWNS | (isolateNetwork ? CLONE_NEWNET : 0)) != 0)
        return 2;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 3;
    const int random = keepRandom ? open("/dev/random", O_PATH | O_CLOEXEC) : -1;
    if (keepRandom && random < 0)
        return 4;
    if (mount("none", "/dev", "tmpfs", 0, "mode=0755") != 0)
        return 5;
    if (keepRandom) {
        const int placeholder = open("/dev/random", O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        if (placeholder < 0)
            return 6;
        close(placeholder);
        char source[64];
        snprintf(source, sizeof source, "/proc/self/fd/%d", random);
        if (mount(source, "/dev/random", nullptr, MS_BIND, nullptr) != 0)
            return 7;
        close(random);
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const long count = strtol(argv[1], nullptr, 10);
    const char* mode = argc > 2 ? argv[2] : "";
    int rc = 0;
    if (!strcmp(mode, "no-urandom"))
        rc = hideDevices(true, false);
    else if (!strcmp(mode, "no-devices"))
        rc = hideDevices(false, false);
    else if (!strcmp(mode, "no-devices-no-net"))
        rc = hideDevices(false, true);
    if (rc != 0) {
        fprintf(stderr, "cannot hide the random devices (step %d): %s\n", rc, strerror(errno));
        return 10 + rc;
    }
    for (long i = 0; i < count; ++i)
        printf("%s\n", Uuid::createUuid().toString().toLatin1().constData());
    return 0;
}
