#pragma once
// The kernel's text files (/proc, /sys), read through the host root that tests redirect.

#include <sys/types.h>

#include <QByteArray>

namespace Zolvane {
namespace Kestrune {

// At most `cap` bytes of the host file at the absolute path, in one read (the kernel gives the
// size of such a file as 0); empty when it cannot be read.
QByteArray ReadKernelFile(const QByteArray& absolutePath, int cap = 4096);

// A path or name as the kernel writes it into its tables, blanks, tabs, newlines and backslashes as
// octal escapes ("\040"), back to its bytes.
QByteArray UnescapeKernelText(const QByteArray& text);

// A device number as the kernel's files write it: "major:minor".
QByteArray DeviceText(dev_t device);

}   // namespace Kestrune
}   // namespace Zolvane
