#include "updater/Secrets.h"

#include <QByteArray>

#include <cstring>
#include <sys/prctl.h>

namespace {

const char MASK[] = "***";

// Where the password of a URL-like text lies: after the first ":" of the authority, up to the
// last "@". Works on QString and QByteArray alike (the delimiters are ASCII).
template <typename Text>
bool FindPassword(const Text& text, int* start, int* end)
{
    const int scheme = text.indexOf("://");
    const int authority = scheme < 0 ? 0 : scheme + 3;
    const int at = text.lastIndexOf('@');
    const int colon = text.indexOf(':', authority);
    if (at < authority || colon < 0 || colon + 1 >= at)
        return false;
    *start = colon + 1;
    *end = at;
    return true;
}

} // namespace

QString MaskUrlPassword(const QString& text)
{
    int start = 0, end = 0;
    if (!FindPassword(text, &start, &end))
        return text;
    return text.left(start) + QLatin1String(MASK) + text.mid(end);
}

bool HideArgumentPasswords(int argc, char** argv)
{
    bool found = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        int start = 0, end = 0;
        if (!FindPassword(arg, &start, &end))
            continue;
        found = true;
        // The argument cannot grow: a short password is overwritten in place instead.
        if (end - start >= int(sizeof MASK - 1)) {
            const QByteArray masked = arg.left(start) + MASK + arg.mid(end);
            std::memcpy(argv[i], masked.constData(), size_t(masked.size()));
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
