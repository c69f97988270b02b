/*
 * Makes C functions of different signatures callable by name with JSON arguments. An entry holds
 * one Param object per C parameter: input kinds take the next JSON argument, output kinds take
 * none and lend their storage to the function. Once all are loaded the function is called, and if
 * it succeeds the outputs are reported under the names given in the table. An argument that cannot
 * be read leaves a message in the Context, and the function is not called.
 */
#include "platform/zragent/tool/CallTable.h"

#include <QStringList>

#include <cstdio>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace zrvcall {

// The tool's own thread and the library's event thread both print here. The lock keeps text and
// newline together, and the flush makes each line visible at once even when output goes to a pipe.
void printLine(const QString& line)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    fputs(line.toUtf8().constData(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

namespace {

// The events of a callback registered with "print": type and numeric parameters, one line each.
ZLV_INT32 printEvent(void* event, void*)
{
    const ZRV_HANDLE hEvent = ZRV_EVENT_HANDLE(event);
    ZLV_INT32 type = 0;
    ZlvZRVEvent_GetType(hEvent, &type);
    QString line = QString("event %1").arg(type);
    ZRV_HANDLE hParam = 0;
    // The number of parameters is not asked for: the loop ends at the first index the library
    // refuses. Each parameter comes with a handle that is freed before the next one is fetched.
    for (ZLV_UINT32 k = 0; ZlvZRVEvent_GetParam(hEvent, k, &hParam) >= 0; ++k) {
        ZLV_UINT64 value = 0;
        line += ZlvZRVEvtPrm_ToUint64(hParam, &value) >= 0 ? " " + QString::number(value) : QString(" object");
        ZlvZRVHandle_Free(hParam);
    }
    printLine(line);
    return ZRV_S_OK;
}

// Index 0 of the array is the function's name, so k is at the same time the argument's number,
// counted from 1, in messages.
bool argument(Context& ctx, const QJsonArray& args, int k, QJsonValue& out)
{
    if (k >= args.size()) {
        ctx.error = QString("argument %1 is missing").arg(k);
        return false;
    }
    out = args[k];
    return true;
}

// Accepts a boolean, a number, "$name", a number written as text, and null as 0. Arrays and
// objects are refused.
bool number(Context& ctx, const QJsonArray& args, int k, quint64& out)
{
    QJsonValue v;
    if (!argument(ctx, args, k, v))
        return false;
    bool ok = true;
    if (v.isBool()) {
        out = v.toBool() ? 1 : 0;
    } else if (v.isDouble()) {
        // A negative value goes through qint64 because converting it straight to an unsigned type
        // is undefined. -1 becomes 64 one-bits, which narrow back to -1 for a 32-bit parameter. A
        // double is exact only up to 2^53; larger values can be given as text.
        const double d = v.toDouble();
        out = d < 0 ? quint64(qint64(d)) : quint64(d);
    } else if (v.isString() && v.toString().startsWith('$')) {
        const QString name = v.toString().mid(1);
        ok = ctx.names.contains(name);
        out = ctx.names.value(name);
        // Returns from inside this branch so that the general message at the end does not replace
        // the more exact one.
        if (!ok)
            ctx.error = QString("argument %1: no value is named '%2'").arg(k).arg(name);
        return ok;
    } else if (v.isString()) {
        const QString s = v.toString();
        // Base 0 lets the prefix decide: "0x10" is 16, "010" is 8 and "10" is 10.
        out = s.startsWith('-') ? quint64(s.toLongLong(&ok, 0)) : s.toULongLong(&ok, 0);
    } else {
        ok = v.isNull();
        out = 0;
    }
    if (!ok)
        ctx.error = QString("argument %1 is not a number").arg(k);
    return ok;
}

// Uses up one name of the table per out value, so the names must stand in the order of the out
// parameters. A leading "!" marks a secret: its text is replaced by "***", but the number is kept
// for later use as "$name".
void report(QVector<OutValue>& outs, const QStringList& names, int& index, const QString& text, quint64 number)
{
    QString name = names.value(index++);
    const bool secret = name.startsWith('!');
    if (secret)
        name = name.mid(1);
    outs.push_back(OutValue{name, secret ? QStringLiteral("***") : text, number});
}

// Declared without a body, so a function with a parameter type that has no specialization does not
// compile.
template <typename T>
struct Param;

template <typename T>
struct NumberParam {
    T value = 0;
    bool load(Context& ctx, const QJsonArray& args, int& k)
    {
        quint64 n = 0;
        const bool ok = number(ctx, args, k++, n);
        value = T(n);
        return ok;
    }
    T get() const { return value; }
    void report(QVector<OutValue>&, const QStringList&, int&) const {}
};

template <> struct Param<ZLV_INT32> : NumberParam<ZLV_INT32> {};
template <> struct Param<ZLV_UINT32> : NumberParam<ZLV_UINT32> {};
template <> struct Param<ZLV_UINT64> : NumberParam<ZLV_UINT64> {};

// Leaves k alone, because an out parameter has no JSON argument. The function writes into value
// through the pointer from get(), so the object must live until report() has run.
template <typename T>
struct OutParam {
    T value = 0;
    bool load(Context&, const QJsonArray&, int&) { return true; }
    T* get() { return &value; }
    void report(QVector<OutValue>& outs, const QStringList& names, int& index) const
    {
        // Qualified because the member of the same name hides the free function.
        zrvcall::report(outs, names, index, QString::number(value), quint64(value));
    }
};

template <> struct Param<ZLV_INT32*> : OutParam<ZLV_INT32> {};
template <> struct Param<ZLV_UINT32*> : OutParam<ZLV_UINT32> {};
template <> struct Param<ZLV_UINT64*> : OutParam<ZLV_UINT64> {};

template <>
struct Param<const char*> {
    QByteArray text;
    bool null = false;
    bool load(Context& ctx, const QJsonArray& args, int& k)
    {
        QJsonValue v;
        if (!argument(ctx, args, k++, v))
            return false;
        null = v.isNull();
        text = v.toString().toUtf8();
        // k has already moved on, so the argument just read is k - 1. Null and "" stay apart: the
        // first gives a null pointer, the second an empty text.
        if (!null && !v.isString())
            ctx.error = QString("argument %1 is not a string").arg(k - 1);
        return null || v.isString();
    }
    const char* get() const { return null ? nullptr : text.constData(); }
    void report(QVector<OutValue>&, const QStringList&, int&) const {}
};

// Data: a string's bytes (a zero byte written as "\u0000"), or a number as 4 bytes.
template <>
struct Param<const void*> {
    QByteArray bytes;
    ZLV_UINT32 word = 0;
    bool isWord = false;
    bool null = false;
    bool load(Context& ctx, const QJsonArray& args, int& k)
    {
        QJsonValue v;
        if (!argument(ctx, args, k, v))
            return false;
        null = v.isNull();
        // Text starting with "$" is not data but a named value, and goes to number() below. Null
        // goes there too: it is read as 0, and get() then returns a null pointer.
        if (v.isString() && !v.toString().startsWith('$')) {
            bytes = v.toString().toUtf8();
            ++k;
            return true;
        }
        quint64 n = 0;
        isWord = !null;
        const bool ok = number(ctx, args, k++, n);
        word = ZLV_UINT32(n);
        return ok;
    }
    const void* get() const { return null ? nullptr : isWord ? static_cast<const void*>(&word) : bytes.constData(); }
    void report(QVector<OutValue>&, const QStringList&, int&) const {}
};

// User data of a callback: the argument is read and passed as nothing.
template <>
struct Param<void*> {
    // The argument must still be present, since it counts towards the number of arguments checked
    // in entry().
    bool load(Context& ctx, const QJsonArray& args, int& k)
    {
        QJsonValue v;
        return argument(ctx, args, k++, v);
    }
    void* get() const { return nullptr; }
    void report(QVector<OutValue>&, const QStringList&, int&) const {}
};

template <>
struct Param<ZRV_EVENT_CALLBACK_FN> {
    ZRV_EVENT_CALLBACK_FN callback = nullptr;
    bool load(Context& ctx, const QJsonArray& args, int& k)
    {
        QJsonValue v;
        if (!argument(ctx, args, k++, v))
            return false;
        if (v.toString() == QLatin1String("print"))
            callback = printEvent;
        else if (!v.isNull())
            ctx.error = QString("argument %1: a callback is \"print\" or null").arg(k - 1);
        return ctx.error.isEmpty();
    }
    ZRV_EVENT_CALLBACK_FN get() const { return callback; }
    void report(QVector<OutValue>&, const QStringList&, int&) const {}
};

// Takes the tuple by reference: the pointers handed to fn point into it, and the caller reports
// from the same objects afterwards.
template <typename... A, size_t... I>
ZLV_INT32 apply(ZLV_INT32 (*fn)(A...), std::tuple<Param<A>...>& params, std::index_sequence<I...>)
{
    return fn(std::get<I>(params).get()...);
}

template <typename... A>
CallEntry entry(const char* name, ZLV_INT32 (*fn)(A...), const char* outNames)
{
    return CallEntry{name, [fn, outNames](Context& ctx, const QJsonArray& args, QVector<OutValue>& outs) {
        std::tuple<Param<A>...> params;
        int k = 1;
        // The fold over && runs from left to right and stops at the first failure, with k carried
        // along by reference. For a getter with a handle and an out value, k goes from 1 to 2 and
        // stays there; a further argument makes the array's size 3, and the message says 2 given,
        // 1 taken.
        const bool loaded = std::apply([&](auto&... p) { return (true && ... && p.load(ctx, args, k)); }, params);
        if (loaded && k != args.size())
            ctx.error = QString("%1 arguments given, %2 taken").arg(args.size() - 1).arg(k - 1);
        // The error is not cleared here, so a Context that already holds one refuses each further
        // call.
        if (!loaded || !ctx.error.isEmpty())
            return ZRV_E_INVALID_ARG;
        const ZLV_INT32 rc = apply(fn, params, std::index_sequence_for<A...>{});
        if (rc >= 0) {
            const QStringList names = QString(outNames).split(',', Qt::SkipEmptyParts);
            int index = 0;
            std::apply([&](const auto&... p) { (p.report(outs, names, index), ...); }, params);
        }
        return rc;
    }};
}

// A string getter: asked for the size first, then read.
CallEntry entry(const char* name, ZLV_INT32 (*fn)(ZRV_HANDLE, char*, ZLV_UINT32*), const char* outName)
{
    // Being no template, this overload wins for the exact signature of a string getter. The
    // general one would need a Param for char*, which does not exist.
    return CallEntry{name, [fn, outName](Context& ctx, const QJsonArray& args, QVector<OutValue>& outs) {
        quint64 handle = 0;
        if (!number(ctx, args, 1, handle))
            return ZRV_E_INVALID_ARG;
        if (args.size() != 2) {
            ctx.error = QString("%1 arguments given, 1 taken").arg(args.size() - 1);
            return ZRV_E_INVALID_ARG;
        }
        ZLV_UINT32 size = 0;
        ZLV_INT32 rc = fn(ZRV_HANDLE(handle), nullptr, &size);
        // Either code is a valid answer to the question for the size; any other is returned as the
        // result of the call.
        if (rc != ZRV_S_OK && rc != ZRV_E_BUFFER_TOO_SMALL)
            return rc;
        // At least one byte, so that a size of 0 still gives a real pointer to a zero byte.
        std::vector<char> buffer(size ? size : 1, '\0');
        rc = fn(ZRV_HANDLE(handle), buffer.data(), &size);
        if (rc == ZRV_S_OK) {
            int index = 0;
            // The length is bounded by the buffer, so a text without a terminator is not read past
            // its end. The number is 0, and that is what "$name" of a text stands for later.
            report(outs, QStringList{outName}, index, QString::fromUtf8(buffer.data(), int(qstrnlen(buffer.data(), uint(buffer.size())))), 0);
        }
        return rc;
    }};
}

} // namespace

// The name is made from the function's own identifier, so the spelling used in JSON cannot drift
// from the function called.
#define ZRV_CALL(fn, outs) entry(#fn, &fn, outs)

const QVector<CallEntry>& callTable()
{
    // Built on first use and kept until the program ends, so the pointers that findCall returns
    // stay valid.
    static const QVector<CallEntry> kTable = {
#include "platform/zragent/CallToolEntries.inc"
    };
    return kTable;
}

#undef ZRV_CALL

// The match is exact, including case. An unknown or empty name gives nullptr, which the caller has
// to check before running the entry.
const CallEntry* findCall(const QString& name)
{
    for (const CallEntry& entry : callTable()) {
        if (name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

} // namespace zrvcall
