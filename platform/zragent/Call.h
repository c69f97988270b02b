#pragma once
// One call into the library as the backends and the journal see it: the function's name, its
// input values and the places its out values go. The exported functions build it on the stack.

#include "platform/zragent/zragent.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zrv {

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

struct Out {
    enum Kind { Word, Wide, String };   // 32-bit value, 64-bit value, string getter buffer

    Kind kind = Word;
    void* p = nullptr;               // Word, Wide
    char* buf = nullptr;             // String
    ZLV_UINT32* size = nullptr;      // String
    bool secret = false;
    bool written = false;
    bool sizeOnly = false;           // String: the buffer was missing or short, only the size stored

    static Out word(void* where) { Out o; o.kind = Word; o.p = where; return o; }
    static Out wide(ZLV_UINT64* where) { Out o; o.kind = Wide; o.p = where; return o; }
    static Out string(char* b, ZLV_UINT32* s) { Out o; o.kind = String; o.buf = b; o.size = s; return o; }
    Out& hidden() { secret = true; return *this; }

    // Stores the value when there is a place for it; false for a null out-parameter.
    bool setWord(uint32_t value);
    bool setWide(uint64_t value);
    // The string getter convention of zragent.h; returns the call's result.
    ZLV_INT32 setString(const std::string& value);
};

struct Call {
    const char* name;
    const In* in;
    size_t inCount;
    Out* out;
    size_t outCount;

    ZRV_HANDLE handle(size_t k) const { return k < inCount ? ZRV_HANDLE(in[k].i) : 0; }
    int64_t number(size_t k) const;
    const char* str(size_t k) const { return k < inCount ? in[k].s : nullptr; }
};

} // namespace zrv
