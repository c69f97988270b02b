/*
 * Masks URL passwords in the argument memory and turns off core dumps. Arguments must be parsed
 * before masking, which destroys the passwords in argv.
 */
#include "updater/Secrets.h"

#include "common/SecretMask.h"

#include <QByteArray>

#include <cstring>
#include <sys/prctl.h>

bool HideArgumentPasswords(int argc, char** argv)
{
    static const char kMask[] = "***";
    bool found = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        int start = 0, end = 0;
        if (!findUrlPassword(arg, &start, &end))
            continue;
        found = true;
        // The argument cannot grow: a short password is overwritten in place instead.
        if (end - start >= int(sizeof kMask - 1)) {
            const QByteArray masked = arg.left(start) + kMask + arg.mid(end);
            std::memcpy(argv[i], masked.constData(), size_t(masked.size()));
            // A six-character password shortens the argument by three bytes; zeroing them keeps
            // the old tail from showing after the new end.
            std::memset(argv[i] + masked.size(), 0, size_t(arg.size() - masked.size()));
        } else {
            std::memset(argv[i] + start, '*', size_t(end - start));
        }
    }
    return found;
}

void HoldSecrets()
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
