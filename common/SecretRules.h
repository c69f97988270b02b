#pragma once
// The rules of common/SecretMask.h, one table of them (SecretRules.cpp), and the line they read.
//
// Each rule is a scanner over one line of UTF-8 bytes, started only when the line holds one of
// its trigger words (found in one pass over the line before any rule runs). Every scanner reads
// the line from left to right and never goes back over what it has read: a search resumes where
// the last one ended, and what a failed search learnt (no closing quote after here) is kept for
// the next. So each rule costs time in proportion to the line's length, however many times its
// layout, or a near miss of it, stands on the line.

#include "common/SecretMask.h"

#include <QByteArray>

#include <bitset>
#include <cstdint>
#include <vector>

namespace Secrets {

// ---- Bytes ----------------------------------------------------------------------------------

constexpr bool isUpper(unsigned c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(unsigned c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAlpha(unsigned c) { return isUpper(c) || isLower(c); }
constexpr bool isDigit(unsigned c) { return c >= '0' && c <= '9'; }
constexpr bool isAlnum(unsigned c) { return isAlpha(c) || isDigit(c); }
constexpr bool isHexDigit(unsigned c) { return isDigit(c) || ((c | 0x20u) >= 'a' && (c | 0x20u) <= 'f'); }
// \w of an expression: letters, digits and "_".
constexpr bool isWord(unsigned c) { return isAlnum(c) || c == '_'; }
constexpr bool isBlank(unsigned c) { return c == ' ' || c == '\t'; }
// \s: ASCII white space.
constexpr bool isSpace(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool isQuote(unsigned c) { return c == '"' || c == '\''; }
// An ASCII letter in capitals; anything else stays out of 'A'..'Z'.
constexpr unsigned capital(unsigned c) { return isLower(c) ? c - 0x20u : c; }

// ---- One line -------------------------------------------------------------------------------

struct Span {
    int start;
    int end;
};

// A line (without its line feed) and the parts of it to replace. A claimed part (a header's value)
// is left to the rule that claimed it: other rules' masks stop at its edges.
class Line {
public:
    Line(const char* text, int size, SecretMaskState& state) : state(state), m_p(text), m_n(size) {}

    int size() const { return m_n; }
    const char* data() const { return m_p; }
    // Before the start and after the end: no byte.
    static constexpr unsigned kEnd = 0x100;
    // The byte at `i`, or kEnd.
    unsigned operator[](int i) const { return i >= 0 && i < m_n ? static_cast<unsigned char>(m_p[i]) : kEnd; }

    // Where `c` stands first at or after `from`; -1 when nowhere. Calls with a `from` that only
    // grows cost one pass over the line in all: a search that found nothing is not repeated.
    int next(char c, int from);
    // The same for a quote that no backslash escapes (the end of a JSON string).
    int nextUnescaped(char quote, int from);
    // Where `word` (ASCII, compared without case when `anyCase`) stands first at or after `from`.
    int find(const char* word, int from, bool anyCase = true) const;
    bool holdsAt(int at, const char* word, bool anyCase = true) const;

    // Where the run of bytes that `in` takes, from `from`, ends. Every start within a run found
    // before gives that run's end without reading it again.
    int runEnd(int from, bool (*in)(unsigned c));

    int skipBlanks(int from) const;
    int skipSpaces(int from) const;
    // The end of the blanks before `end`, going back no further than `start`.
    int trimmedEnd(int start, int end) const;

    void mask(int start, int end);
    void claim(int start, int end);
    // The claiming rule's own mask within its claim.
    void maskClaimed(int start, int end);
    bool changed() const { return !m_masks.empty() || !m_claimedMasks.empty(); }
    // Set by a rule that has read all there is: the line is the body of a key.
    bool finished = false;
    // The parts to replace, in order: the rules' masks outside every claim and the claiming rules'
    // own, overlapping and touching ones merged.
    std::vector<Span> maskedSpans() const;
    // The line with each of those parts replaced by one "***".
    QByteArray masked() const;

    SecretMaskState& state;

private:
    struct Memo {
        int from = -1;
        int at = -1;
    };
    int memoized(Memo& memo, char c, int from, bool unescaped);

    const char* m_p;
    int m_n;
    // The last search for each of a few characters, the oldest replaced first.
    struct CharMemo {
        char c = 0;
        Memo memo;
    };
    CharMemo m_next[8];
    int m_nextOldest = 0;
    Memo m_unescaped[2];
    struct RunMemo {
        bool (*in)(unsigned c) = nullptr;
        int from = -1;
        int end = -1;
    };
    RunMemo m_runs[4];
    int m_runsOldest = 0;
    std::vector<Span> m_masks;
    std::vector<Span> m_claims;
    std::vector<Span> m_claimedMasks;
};

// ---- Names ----------------------------------------------------------------------------------

// isSecretName on ASCII bytes.
bool isSecretName(const char* name, int size);
// A name that says password (PASS, PWD) rather than token or key.
bool namesPassword(const char* name, int size);

// ---- The table ------------------------------------------------------------------------------

// The words a line is looked at for: which ones it holds decides which rules run.
constexpr int kMostTriggers = 128;
using Triggers = std::bitset<kMostTriggers>;

// What triggers a rule in a line of UTF-8 bytes or UTF-16 units; none: nothing to mask.
Triggers triggersIn(const char* text, int size);
Triggers triggersIn(const ushort* text, int size);
// The same for the first line of a text, read in the same pass that finds its end: its length
// (up to its line feed, or all of the text) goes to `length`.
Triggers lineTriggersIn(const char* text, int size, int* length);
Triggers lineTriggersIn(const ushort* text, int size, int* length);

struct Rule {
    const char* name;
    Triggers triggers;
    void (*scan)(Line& line, const Rule& rule);
    const void* layout; // the rule's own row of a layout table, when it has one
};

// Every rule, in the order they run.
const std::vector<Rule>& rules();

// The rules whose triggers the line holds, over the line (and the key rule while a key's body is
// open in `line.state`).
void maskLine(Line& line, const Triggers& present);

// The values that an XML document's own names make secret: element texts (also over several
// lines), value attributes, attributes of start tags (`attributes`).
void maskXmlElements(Line& document, bool attributes);

// Where a URL's password lies in a text that is one URL or proxy address, also without a scheme.
bool urlPasswordSpan(const char* text, int size, int* start, int* end);
// Where the password lies in a text that is one proxy address without a scheme, as programs take
// it ("user:password@host:port", "user:pass@word@[::1]:3128/"): no blank, a user, a password up to
// the last "@", a host, a port, a path. False for anything else ("to=<alice@example.com>").
bool addressPasswordSpan(const char* text, int size, int* start, int* end);

} // namespace Secrets
