/*
 * Scans and builds NUL-terminated text in memory that the caller supplies. TextBuffer's append
 * methods all end in the one that takes a length, which alone checks the capacity and restores the
 * closing NUL; writeTo then hands the result to the raw write call.
 */
#include "platform/crashhandler/SafeText.h"

#include "platform/crashhandler/Syscalls.h"

namespace CrashLayer {

size_t textLength(const char* text)
{
    size_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

size_t copyText(char* out, size_t size, const char* text)
{
    size_t n = 0;
    for (; text && text[n] && n + 1 < size; ++n)
        out[n] = text[n];
    out[n] = '\0';
    return n;
}

const char* findText(const char* text, const char* needle)
{
    const size_t n = textLength(needle);
    for (; *text; ++text) {
        size_t i = 0;
        while (i < n && text[i] == needle[i])
            ++i;
        if (i == n)
            return text;
    }
    return n == 0 ? text : nullptr;
}

TextBuffer::TextBuffer(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity)
{
    m_buffer[0] = '\0';
}

TextBuffer& TextBuffer::append(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        // One byte stays back for the NUL: a capacity of 8 takes 7 characters, and the next one
        // sets m_truncated.
        if (m_length + 1 >= m_capacity) {
            m_truncated = true;
            break;
        }
        m_buffer[m_length++] = text[i];
    }
    m_buffer[m_length] = '\0';
    return *this;
}

TextBuffer& TextBuffer::append(const char* text)
{
    return append(text, textLength(text));
}

TextBuffer& TextBuffer::appendChar(char c)
{
    return append(&c, 1);
}

TextBuffer& TextBuffer::appendDecimal(uint64_t value)
{
    // Room for the longest uint64_t, 18446744073709551615. Digits arrive lowest first, so 305 is
    // stored as 5, 0, 3 and appended backwards.
    char digits[20];
    size_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        appendChar(digits[--n]);
    return *this;
}

TextBuffer& TextBuffer::appendSigned(int64_t value)
{
    if (value < 0) {
        appendChar('-');
        // Negated as unsigned, because the magnitude of the lowest int64_t does not fit a signed
        // one.
        return appendDecimal(uint64_t(0) - uint64_t(value));
    }
    return appendDecimal(uint64_t(value));
}

void TextBuffer::writeTo(int fd) const
{
    size_t done = 0;
    while (done < m_length) {
        const long n = sys::write(fd, m_buffer + done, m_length - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

} // namespace CrashLayer
