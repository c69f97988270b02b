#pragma once
// How the wizard calls the migration-agent library: the checked call, which logs a failure in one
// fixed line and goes on; GetVal, which reads one value with a default; ZlvZRV::GetQStr, which
// reads a string; and ZrvHandleWrap, which holds one reference on a handle. A failed call never
// stops the wizard by itself: the caller's own test of the result decides.

#include "platform/zragent/zragent.h"

#include "common/Logger.h"

#include <QMetaType>
#include <QString>

#include <cstring>
#include <string.h>
#include <type_traits>
#include <vector>

// UTF-8 bytes of a QString, alive until the end of the full expression (a call's argument).
#define QSTR2UTF8(s) ((s).toUtf8().constData())

inline void ZrvLogFailedCall(const char* call, const char* args, const char* file, int line, const char* function)
{
    log_release("", "RelocorWizardModel", 0, "ZRV_CHECKED_CALL_ASSERT( %s %s ) occured in %s:%d [%s]", call, args, file,
                line, function);
}

// Performs `call args`. A negative result is logged at level 0 with the function's name, the
// arguments as written, the file and line of the check and the function that holds it; the result
// is neither changed nor returned.
#define ZRV_CHECKED_CALL_ASSERT(call, args)                                               \
    do {                                                                                  \
        if (static_cast<ZLV_INT32>(call args) < 0)                                        \
            ZrvLogFailedCall(#call, #args, __FILE__, __LINE__, __FUNCTION__);             \
    } while (0)

namespace ZlvZRV {

typedef ZLV_INT32 (*StringGetter)(ZRV_HANDLE, char*, ZLV_UINT32*);

// Reads a string: the size first, then the bytes. Returns 0 with `out` set, or the library's
// negative result with `out` untouched. A positive answer (no string) and a size of 0 or 1 give
// an empty string without a second call.
inline int GetQStr(StringGetter pFunc, ZRV_HANDLE hHandle, QString& out)
{
    ZLV_UINT32 size = 0;
    ZLV_INT32 rc = pFunc(hHandle, nullptr, &size);
    if (rc < 0 && toZrvResult(rc) != ZrvResult::BufferTooSmall)
        return rc;
    if (rc > 0 || size <= 1) {
        out = QString("");
        return 0;
    }
    std::vector<char> buffer(size, '\0');
    rc = pFunc(hHandle, buffer.data(), &size);
    if (rc >= 0)
        out = QString::fromUtf8(buffer.data(), int(strnlen(buffer.data(), buffer.size())));
    // Some of the strings read are passwords: no copy of them is left in freed memory.
    explicit_bzero(buffer.data(), buffer.size());
    return rc < 0 ? rc : 0;
}

} // namespace ZlvZRV

// Reads one value through a getter of the library. With a bool default the library's 32-bit
// boolean is read and answered as bool; otherwise the value as the getter gives it (32 or 64
// bits, an enumeration, a status). A failed read is logged and leaves the default, unless the
// getter wrote a value all the same.
template <typename T, typename D>
auto GetVal(ZLV_INT32 (*pFunc)(ZRV_HANDLE, T*), ZRV_HANDLE hHandle, D defaultValue)
    -> typename std::conditional<std::is_same<D, bool>::value, bool, T>::type
{
    if constexpr (std::is_same<D, bool>::value) {
        T val = defaultValue ? T(ZLV_TRUE) : T(ZLV_FALSE);
        ZRV_CHECKED_CALL_ASSERT(pFunc, (hHandle, &val));
        return val != 0;
    } else {
        T val = static_cast<T>(defaultValue);
        ZRV_CHECKED_CALL_ASSERT(pFunc, (hHandle, &val));
        return val;
    }
}

inline QString GetVal(ZlvZRV::StringGetter pFunc, ZRV_HANDLE hHandle, const QString& defaultValue)
{
    QString sVal = defaultValue;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRV::GetQStr, (pFunc, hHandle, sVal));
    return sVal;
}

// Holds one reference on a handle of the library (0: none). Copies take their own reference;
// assigning a different handle drops the old reference first; destruction drops it. A handle on
// which no reference can be taken (already freed) is not held, so that it is never freed again.
class ZrvHandleWrap {
public:
    ZrvHandleWrap() = default;
    ZrvHandleWrap(ZRV_HANDLE handle) { hold(handle); }
    ZrvHandleWrap(const ZrvHandleWrap& other) { hold(other.m_handle); }
    ~ZrvHandleWrap() { release(); }

    ZrvHandleWrap& operator=(const ZrvHandleWrap& other) { return *this = other.m_handle; }
    ZrvHandleWrap& operator=(ZRV_HANDLE handle)
    {
        if (handle != m_handle) {
            release();
            hold(handle);
        }
        return *this;
    }

    operator ZRV_HANDLE() const { return m_handle; }
    // For a getter that writes a new handle into the holder, which then owns that reference.
    ZRV_HANDLE& GetHandle() { return m_handle; }

private:
    void hold(ZRV_HANDLE handle)
    {
        m_handle = 0;
        if (!handle)
            return;
        if (ZlvZRVHandle_AddRef(handle) >= 0)
            m_handle = handle;
        else
            ZrvLogFailedCall("ZlvZRVHandle_AddRef", "(handle)", __FILE__, __LINE__, __FUNCTION__);
    }
    void release()
    {
        if (m_handle)
            ZlvZRVHandle_Free(m_handle);
        m_handle = 0;
    }

    ZRV_HANDLE m_handle = 0;
};

Q_DECLARE_METATYPE(ZrvHandleWrap)
