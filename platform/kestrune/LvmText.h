#pragma once
// The text form of LVM2 volume-group metadata: "name = value" and "name { ... }", values being
// numbers, quoted strings or lists of them, "#" starting a comment.

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace Zolvane {
namespace Kestrune {

struct LvmValue {
    enum Kind { Number, String, List, Section };

    Kind kind = Number;
    int64_t number = 0;
    std::string text;
    std::vector<LvmValue> items;                             // List
    std::vector<std::pair<std::string, LvmValue>> members;   // Section, in text order

    const LvmValue* Member(const char* name) const;
    const LvmValue* Member(const char* name, Kind kind) const;
};

// Parses the whole text into one section; false with the reason and its line when it is not
// well-formed or nests deeper than any metadata does.
bool ParseLvmText(const char* text, size_t size, LvmValue& root, std::string& why);

}   // namespace Kestrune
}   // namespace Zolvane
