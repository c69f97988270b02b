#pragma once
// Text without the heap or stdio, for messages and paths built after a crash: a fixed buffer
// that cuts what does not fit, numbers in decimal by hand, one write(2) per line.

#include <stddef.h>
#include <stdint.h>

namespace CrashLayer {

size_t textLength(const char* text);
// Copies at most size - 1 bytes and ends with NUL (size > 0); returns the length copied.
size_t copyText(char* out, size_t size, const char* text);
// Finds `needle` in `text`; null when absent.
const char* findText(const char* text, const char* needle);

class TextBuffer {
public:
    // `buffer` holds `capacity` bytes, one of them kept for the closing NUL.
    TextBuffer(char* buffer, size_t capacity);

    TextBuffer& append(const char* text);
    TextBuffer& append(const char* text, size_t length);
    TextBuffer& appendChar(char c);
    TextBuffer& appendDecimal(uint64_t value);
    TextBuffer& appendSigned(int64_t value);

    const char* text() const { return m_buffer; }
    size_t length() const { return m_length; }
    bool truncated() const { return m_truncated; }

    // One unbuffered write of the whole text.
    void writeTo(int fd) const;

private:
    char* m_buffer;
    size_t m_capacity;
    size_t m_length = 0;
    bool m_truncated = false;
};

// A TextBuffer with its own storage, for a line on the stack.
template <size_t N>
class TextLine : public TextBuffer {
public:
    TextLine() : TextBuffer(m_storage, N) {}

private:
    char m_storage[N];
};

} // namespace CrashLayer
