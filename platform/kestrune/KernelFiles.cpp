/*
 * Reads small kernel files in one go and converts between the kernel's notation and raw bytes or
 * device numbers.
 */
#include "platform/kestrune/KernelFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/HostRoot.h"

namespace Zolvane {
namespace Kestrune {

QByteArray ReadKernelFile(const QByteArray& absolutePath, int cap)
{
    const int fd = open(hostFilePath(absolutePath.constData()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray text(cap, Qt::Uninitialized);
    ssize_t n;
    // A signal can interrupt the read before any byte arrives; only then is it repeated.
    while ((n = read(fd, text.data(), size_t(cap))) < 0 && errno == EINTR) {
    }
    close(fd);
    text.resize(n > 0 ? int(n) : 0);
    return text;
}

QByteArray UnescapeKernelText(const QByteArray& text)
{
    QByteArray out;
    for (int i = 0; i < text.size(); ++i) {
        // Three characters must follow the backslash: \040 becomes a blank, while a backslash
        // before text that is not octal stays.
        if (text[i] == '\\' && i + 3 < text.size()) {
            bool ok = false;
            const int value = text.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append((char)value);
                i += 3;
                continue;
            }
        }
        out.append(text[i]);
    }
    return out;
}

QByteArray DeviceText(dev_t device)
{
    return QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
}

}   // namespace Kestrune
}   // namespace Zolvane
