#pragma once
// Checks shared by the tests of the result-code families: a table names each number once and its
// names lead back to their numbers, and a family compares with nothing it should not.

#include "common/CodeNames.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

namespace CodeNameChecks {

template <typename A, typename B, typename = void>
struct Comparable : std::false_type {};
template <typename A, typename B>
struct Comparable<A, B, std::void_t<decltype(std::declval<A>() == std::declval<B>())>> : std::true_type {};

// The number of a code, also of the tables of a C interface whose codes are plain numbers.
template <typename Code>
uint64_t numberOf(Code code)
{
    if constexpr (std::is_enum_v<Code>)
        return uint64_t(codeValue(code));
    else
        return uint64_t(code);
}

template <typename Code, std::size_t N>
void expectRoundTrip(const CodeName<Code> (&table)[N])
{
    std::set<uint64_t> numbers;
    std::set<std::string> names;
    for (const CodeName<Code>& entry : table) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(numbers.insert(numberOf(entry.code)).second) << "a second name for one number";
        EXPECT_TRUE(names.insert(entry.name).second) << "a name given twice";
        EXPECT_STREQ(codeName(table, entry.code), entry.name);
        Code back{};
        ASSERT_TRUE(codeFromName(table, entry.name, &back));
        EXPECT_EQ(numberOf(back), numberOf(entry.code));
    }
    Code untouched = table[0].code;
    EXPECT_FALSE(codeFromName(table, "NO_SUCH_CODE", &untouched));
    EXPECT_EQ(numberOf(untouched), numberOf(table[0].code));
    EXPECT_FALSE(codeFromName(table, "", &untouched));
}

} // namespace CodeNameChecks
