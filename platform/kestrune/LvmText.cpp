/*
 * Parses LVM's text metadata into a tree of LvmValue nodes. ParseLvmText runs one Parser over the
 * text: Body reads the entries of a section and calls itself for nested sections, while Value
 * reads what follows an equals sign and calls itself for list items. All methods share one cursor
 * that only moves forward, and the first error unwinds every level with its reason and line kept.
 * Limits on depth and node count bound the stack and memory that a damaged text can use.
 */
#include "platform/kestrune/LvmText.h"

#include <string.h>

namespace Zolvane {
namespace Kestrune {

namespace {

// Volume-group metadata nests four levels deep (group, volumes, volume, segment).
constexpr int kMaxDepth = 16;
// Every value costs a node; real metadata of thousands of volumes stays far below this.
constexpr size_t kMaxNodes = 1 << 20;

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '+' || c == '-';
}

class Parser {
public:
    Parser(const char* text, size_t size) : m_p(text), m_end(text + size) {}

    // Reads entries up to the closing brace, which it consumes, or up to the end of the text for
    // the top level. The opening brace must have been consumed already.
    bool Body(LvmValue& section, int depth, bool top)
    {
        section.kind = LvmValue::Section;
        for (;;) {
            Skip();
            if (m_p == m_end) {
                if (!top)
                    return Error("a section is not closed");
                return true;
            }
            if (*m_p == '}') {
                if (top)
                    return Error("'}' without a section");
                ++m_p;
                return true;
            }
            std::string name;
            if (!Name(name))
                return false;
            Skip();
            if (m_p == m_end)
                return Error("a name without a value");
            LvmValue value;
            if (!Count())
                return false;
            if (*m_p == '{') {
                ++m_p;
                // The root has depth 0, so sections go down to depth 16. Without the limit, a run
                // of opening braces could exhaust the stack.
                if (depth + 1 > kMaxDepth)
                    return Error("sections nest too deep");
                if (!Body(value, depth + 1, false))
                    return false;
            } else if (*m_p == '=') {
                ++m_p;
                if (!Value(value, depth + 1))
                    return false;
            } else {
                return Error("'=' or '{' expected");
            }
            section.members.emplace_back(std::move(name), std::move(value));
        }
    }

    std::string Why() const { return m_why + " (line " + std::to_string(m_line) + ")"; }

private:
    bool Error(const char* why)
    {
        m_why = why;
        return false;
    }

    bool Count()
    {
        if (++m_nodes > kMaxNodes)
            return Error("too many values");
        return true;
    }

    void Skip()
    {
        while (m_p != m_end) {
            if (*m_p == '#') {
                // Stops before the newline, so that the next round counts the line.
                while (m_p != m_end && *m_p != '\n')
                    ++m_p;
            } else if (*m_p == '\n') {
                ++m_line;
                ++m_p;
            } else if (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\0') {
                ++m_p;   // the text ends with a NUL in its area
            } else {
                return;
            }
        }
    }

    bool Name(std::string& name)
    {
        const char* start = m_p;
        while (m_p != m_end && IsNameChar(*m_p))
            ++m_p;
        if (m_p == start)
            return Error("a name expected");
        name.assign(start, (size_t)(m_p - start));
        return true;
    }

    bool Value(LvmValue& value, int depth)
    {
        Skip();
        if (m_p == m_end)
            return Error("a value expected");
        if (*m_p == '"')
            return String(value);
        if (*m_p == '[') {
            // A list counts as one level below its section: a section at depth 16 can still hold
            // numbers and strings, but no list.
            if (depth > kMaxDepth)
                return Error("lists nest too deep");
            ++m_p;
            value.kind = LvmValue::List;
            Skip();
            if (m_p != m_end && *m_p == ']') {
                ++m_p;
                return true;
            }
            for (;;) {
                LvmValue item;
                if (!Count() || !Value(item, depth + 1))
                    return false;
                value.items.push_back(std::move(item));
                Skip();
                if (m_p == m_end)
                    return Error("a list is not closed");
                if (*m_p == ']') {
                    ++m_p;
                    return true;
                }
                if (*m_p != ',')
                    return Error("',' or ']' expected");
                ++m_p;
            }
        }
        return Number(value);
    }

    bool String(LvmValue& value)
    {
        value.kind = LvmValue::String;
        ++m_p;
        while (m_p != m_end && *m_p != '"') {
            // The backslash is dropped and the next character taken as it is, so an escaped quote
            // does not end the string. There are no special escapes: \n gives the letter n.
            if (*m_p == '\\' && m_p + 1 != m_end)
                ++m_p;
            if (*m_p == '\n')
                ++m_line;
            value.text.push_back(*m_p++);
        }
        if (m_p == m_end)
            return Error("a string is not closed");
        ++m_p;
        return true;
    }

    // Reads the cursor at once, so the caller must have ruled out the end of the text, as Value
    // does.
    bool Number(LvmValue& value)
    {
        value.kind = LvmValue::Number;
        bool negative = false;
        if (*m_p == '-') {
            negative = true;
            ++m_p;
        }
        const char* start = m_p;
        uint64_t number = 0;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9') {
            const uint64_t digit = (uint64_t)(*m_p - '0');
            // Tests before multiplying, so nothing overflows. After 922337203685477580 a digit 7
            // still fits and gives INT64_MAX, while 8 is refused. The negation below therefore
            // cannot overflow either.
            if (number > (uint64_t)(INT64_MAX - digit) / 10)
                return Error("a number too large");
            number = number * 10 + digit;
            ++m_p;
        }
        if (m_p == start)
            return Error("a value expected");
        // Fractions occur in configuration, not in metadata that names sectors: their digits go.
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        value.number = negative ? -(int64_t)number : (int64_t)number;
        return true;
    }

    const char* m_p;
    const char* const m_end;
    int m_line = 1;
    size_t m_nodes = 0;
    std::string m_why;
};

}   // namespace

const LvmValue* LvmValue::Member(const char* name) const
{
    // When a name occurs twice, the first entry wins.
    for (const auto& member : members)
        if (member.first == name)
            return &member.second;
    return nullptr;
}

const LvmValue* LvmValue::Member(const char* name, Kind wanted) const
{
    // Looks at the first entry of that name only; if its kind is wrong, the result is null even
    // when a later one would fit.
    const LvmValue* value = Member(name);
    return value && value->kind == wanted ? value : nullptr;
}

bool ParseLvmText(const char* text, size_t size, LvmValue& root, std::string& why)
{
    root = LvmValue();
    Parser parser(text, size);
    if (!parser.Body(root, 0, true)) {
        why = parser.Why();
        // Drops the part of the tree built before the error, so a caller gets a whole tree or an
        // empty one.
        root = LvmValue();
        return false;
    }
    return true;
}

}   // namespace Kestrune
}   // namespace Zolvane
