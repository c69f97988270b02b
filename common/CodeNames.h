#pragma once
// A family of result codes is one enum class over the type its numbers travel in, with one table
// that names each number once. Numbers cross into another family only through a conversion named
// for that meeting (toZlvResult and its kind), never by a bare cast at the call site.

#include <cstddef>
#include <type_traits>

template <typename Code>
struct CodeName {
    Code code;
    const char* name;
};

// The number a code travels as.
template <typename Code>
constexpr std::underlying_type_t<Code> codeValue(Code code)
{
    return static_cast<std::underlying_type_t<Code>>(code);
}

// The name of `code` in `table`, or `unknown` when the table does not hold it.
template <typename Code, std::size_t N>
constexpr const char* codeName(const CodeName<Code> (&table)[N], Code code, const char* unknown = nullptr)
{
    for (const CodeName<Code>& entry : table)
        if (entry.code == code)
            return entry.name;
    return unknown;
}

// The code a table names `name`; false when it names none so.
template <typename Code, std::size_t N>
bool codeFromName(const CodeName<Code> (&table)[N], const char* name, Code* code)
{
    for (const CodeName<Code>& entry : table) {
        const char* a = entry.name;
        const char* b = name;
        while (*a && *a == *b)
            ++a, ++b;
        if (*a == *b) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}
