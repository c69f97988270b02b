#pragma once
// Text for code that may not call the C library's formatting or allocate: signal handlers, and a
// child between fork(2) and execve(2) of a process that has threads. Each appends to a fixed
// buffer and stops at its end.

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace SignalSafe {

inline char* AppendText(char* out, char* end, const char* text)
{
    while (*text && out < end)
        *out++ = *text++;
    return out;
}

// Decimal digits, zero-padded to width.
inline char* AppendNumber(char* out, char* end, unsigned long value, int width = 1)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value && n < int(sizeof digits));
    while (n < width && n < int(sizeof digits))
        digits[n++] = '0';
    while (n > 0 && out < end)
        *out++ = digits[--n];
    return out;
}

// The whole buffer, through interruptions; false when the descriptor takes no more.
inline bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Exactly size bytes, through interruptions; false at an end or error before that.
inline bool ReadAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace SignalSafe
