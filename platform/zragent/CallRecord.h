#pragma once
// The values of one call into the library as the backends and what wraps them (the journal, the
// tests' scripted backend) see them. A backend stores its results through typed out slots, which
// remember what was stored; a call's description (CallRecord) names the function, its input
// values and its slots. Header-only: a backend built outside the library uses the same types.

#include "platform/zragent/zragent.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace zrv {

// An input value as it is recorded.
struct In {
    enum Kind { Handle, Signed, Unsigned, String, Bytes, Callback, Pointer };

    Kind kind = Signed;
    int64_t i = 0;            // Handle, Signed
    uint64_t u = 0;           // Unsigned
    const char* s = nullptr;  // String (may be null)
    const void* p = nullptr;  // Bytes, Pointer
    uint32_t n = 0;           // Bytes: their count
    bool secret = false;      // shown as "***" wherever the call is recorded

    static In handle(ZRV_HANDLE h) { In v; v.kind = Handle; v.i = h; return v; }
    static In i32(ZLV_INT32 x) { In v; v.kind = Signed; v.i = x; return v; }
    static In u32(ZLV_UINT32 x) { In v; v.kind = Unsigned; v.u = x; return v; }
    static In u64(ZLV_UINT64 x) { In v; v.kind = Unsigned; v.u = x; return v; }
    static In str(const char* x) { In v; v.kind = String; v.s = x; return v; }
    static In bytes(const void* data, uint32_t count) { In v; v.kind = Bytes; v.p = data; v.n = count; return v; }
    static In callback(ZRV_EVENT_CALLBACK_FN fn) { In v; v.kind = Callback; v.p = reinterpret_cast<const void*>(fn); return v; }
    static In ptr(const void* x) { In v; v.kind = Pointer; v.p = x; return v; }
    In& hidden() { secret = true; return *this; }
};

// Where an out value goes. Backends store through OutNumber and OutString; what wraps them reads
// the untyped view.
struct Out {
    enum Kind { Word, Wide, String };   // 32-bit value, 64-bit value, string getter buffer

    Kind kind = Word;
    void* p = nullptr;               // Word, Wide
    char* buf = nullptr;             // String
    ZLV_UINT32* size = nullptr;      // String
    bool secret = false;
    bool written = false;
    bool sizeOnly = false;           // String: the buffer was missing or short, only the size stored

    Out& hidden() { secret = true; return *this; }

    // Stores the value when there is a place for it; false for a null out-parameter.
    bool setWord(uint32_t value) { return store(&value, sizeof value); }
    bool setWide(uint64_t value) { return store(&value, sizeof value); }
    // A number in the slot's width.
    bool setNumber(uint64_t value) { return kind == Wide ? setWide(value) : setWord(uint32_t(value)); }
    // The string getter convention of zragent.h; returns the call's result.
    ZLV_INT32 setString(const std::string& value)
    {
        if (!size)
            return ZRV_E_INVALID_ARG;
        const ZLV_UINT32 needed = ZLV_UINT32(value.size() + 1);
        written = true;
        if (!buf || *size < needed) {
            *size = needed;
            sizeOnly = true;
            return ZRV_E_BUFFER_TOO_SMALL;
        }
        memcpy(buf, value.data(), value.size());
        buf[value.size()] = '\0';
        *size = needed;
        return ZRV_S_OK;
    }

private:
    bool store(const void* value, size_t bytes)
    {
        if (!p)
            return false;
        memcpy(p, value, bytes);
        written = true;
        return true;
    }
};

// An out value of a call: a 32-bit number, handle or boolean, or a 64-bit amount.
template <typename T>
struct OutNumber : Out {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "the library's out values are 32 or 64 bits");
    explicit OutNumber(T* where) { kind = sizeof(T) == 8 ? Wide : Word; p = where; }
    bool set(T value) { return setNumber(uint64_t(value)); }
};

// A string getter's buffer and size.
struct OutString : Out {
    OutString(char* buffer, ZLV_UINT32* bufferSize) { kind = String; buf = buffer; size = bufferSize; }
    ZLV_INT32 set(const std::string& value) { return setString(value); }
};

// A call as it is recorded: the function's name, its input values and its out slots.
struct CallRecord {
    const char* name;
    const In* in;
    size_t inCount;
    Out* const* out;
    size_t outCount;

    // The handle the call is about (its first input value), 0 when it has none.
    ZRV_HANDLE subject() const { return inCount && in[0].kind == In::Handle ? ZRV_HANDLE(in[0].i) : 0; }
};

// The bytes of a resource added to the reconfiguration parameters: a string resource may give
// its size as 0, up to its terminator.
inline ZLV_UINT32 resourceSize(ZLV_INT32 format, const void* data, ZLV_UINT32 size)
{
    return data && size == 0 && format == ZRVFD_STRING ? ZLV_UINT32(strlen(static_cast<const char*>(data))) : size;
}

} // namespace zrv
