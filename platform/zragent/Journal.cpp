/*
 * Builds each record as a complete JSON line in memory and then appends it to the journal file.
 * call() and event() first ask isOpen(), so that nothing is formatted without a file; write()
 * tests the descriptor again, as open() may have changed it in between. Both take m_mutex, which
 * is not recursive, so call() and event() must not hold it themselves. While log_is_held() is
 * true, lines collect in m_held.
 */
#include "platform/zragent/Journal.h"

#include "common/Logger.h"
#include "common/LogHold.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zrv {

namespace {

// Carries its own quotes, since it goes into the line as finished JSON.
const char kHidden[] = "\"***\"";

// Length of the well-formed UTF-8 sequence at the start of the bytes, 0 when there is none.
size_t utf8Sequence(const unsigned char* s, size_t left)
{
    const unsigned char c = s[0];
    size_t n;
    uint32_t min;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) { n = 2; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { n = 3; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { n = 4; min = 0x10000; }
    else return 0;
    // A sequence cut off by the end of the data is not well formed; its bytes are then escaped
    // singly.
    if (n > left)
        return 0;
    uint32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((s[k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates. C0 80 decodes to 0,
    // below the minimum 0x80 of a two-byte sequence, and gives 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

std::string jsonNumber(int64_t value)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%" PRId64, value);
    return buf;
}

std::string jsonUnsigned(uint64_t value)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%" PRIu64, value);
    return buf;
}

std::string inValue(const In& in)
{
    // Comes before the look at the value, so a secret argument shows as hidden even when it is
    // null.
    if (in.secret)
        return kHidden;
    switch (in.kind) {
    case In::Handle:
    case In::Signed:
        return jsonNumber(in.i);
    case In::Unsigned:
        return jsonUnsigned(in.u);
    case In::String:
        return in.s ? jsonString(in.s, strlen(in.s)) : "null";
    case In::Bytes:
        return in.p ? jsonString(static_cast<const char*>(in.p), in.n) : "null";
    case In::Callback:
    case In::Pointer:
        // Tells only whether a pointer was given; its address stays out of the journal.
        return in.p ? "\"pointer\"" : "null";
    }
    return "null";
}

std::string outValue(const Out& out)
{
    // Comes before the secret test: a secret that was not written shows as null.
    if (!out.written)
        return "null";
    if (out.secret)
        return kHidden;
    switch (out.kind) {
    case Out::Word: {
        // Read as unsigned whatever the slot's declared type, so a 32-bit -1 appears as
        // 4294967295.
        uint32_t v;
        memcpy(&v, out.p, sizeof v);
        return jsonUnsigned(v);
    }
    case Out::Wide: {
        uint64_t v;
        memcpy(&v, out.p, sizeof v);
        return jsonUnsigned(v);
    }
    case Out::String:
        // The text ends at its terminator or at the slot's size, whichever comes first, so an
        // unterminated buffer is not read past its end.
        return out.sizeOnly ? jsonUnsigned(*out.size) : jsonString(out.buf, strnlen(out.buf, *out.size));
    }
    return "null";
}

} // namespace

std::string jsonString(const char* data, size_t size)
{
    std::string text = "\"";
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    for (size_t k = 0; k < size;) {
        const unsigned char c = s[k];
        const size_t n = utf8Sequence(s + k, size - k);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += char(c);
        } else if (n == 1 && c >= 0x20) {
            text += char(c);
        } else if (n > 1) {
            text.append(data + k, n);
            k += n;
            continue;
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            text += esc;
        }
        ++k;
    }
    return text + "\"";
}

Journal::~Journal()
{
    if (m_fd >= 0) {
        // Lines still waiting are written only if the hold is over; otherwise they are dropped
        // with the object.
        if (!m_held.empty() && !log_is_held())
            writeAll(m_held);
        close(m_fd);
    }
}

void Journal::open(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    if (path.empty())
        return;
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        log_release("", "ZRAgent", 0, "Error: Unable to open the journal '%s': %s", path.c_str(), strerror(errno));
}

bool Journal::isOpen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fd >= 0;
}

void Journal::call(const CallRecord& c, ZLV_INT32 rc)
{
    if (!isOpen())
        return;
    std::string line = "{\"call\":" + jsonString(c.name, strlen(c.name)) + ",\"args\":[";
    for (size_t k = 0; k < c.inCount; ++k)
        line += (k ? "," : "") + inValue(c.in[k]);
    line += "],\"rc\":" + jsonNumber(rc);
    // Out values are listed only for a call that succeeded, that is, with a result of 0 or more.
    if (c.outCount && rc >= 0) {
        line += ",\"out\":[";
        for (size_t k = 0; k < c.outCount; ++k)
            line += (k ? "," : "") + outValue(*c.out[k]);
        line += "]";
    }
    write(line + "}\n");
}

void Journal::event(const Event& e, Kind target, bool delivered)
{
    if (!isOpen())
        return;
    std::string line = "{\"event\":" + jsonNumber(e.type) + ",\"to\":" + jsonString(kindName(target), strlen(kindName(target))) + ",\"params\":[";
    for (size_t k = 0; k < e.params.size(); ++k)
        line += (k ? "," : "") + (e.params[k].object ? std::string("\"object\"") : jsonUnsigned(e.params[k].number));
    line += std::string("],\"delivered\":") + (delivered ? "true" : "false") + "}\n";
    write(line);
}

void Journal::write(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd < 0)
        return;
    // While this process holds a file system frozen (the journal may lie on it), lines wait in
    // memory, as the trace log's do; the first line after the thaw takes them along.
    if (log_is_held()) {
        // The waiting text is limited to kHeldBytes, 4194304 bytes. A line that would pass the
        // limit is dropped whole, so the journal never gets half a line from here.
        if (m_held.size() + line.size() <= kHeldBytes)
            m_held += line;
        return;
    }
    if (!m_held.empty()) {
        writeAll(m_held);
        m_held.clear();
    }
    writeAll(line);
}

// Called with m_mutex held, except from the destructor. An error other than an interruption gives
// up the rest of the text without a report.
void Journal::writeAll(const std::string& line)
{
    // O_APPEND and one write per line: lines of several threads never interleave.
    const char* p = line.data();
    size_t left = line.size();
    while (left) {
        const ssize_t n = ::write(m_fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= size_t(n);
    }
}

} // namespace zrv
