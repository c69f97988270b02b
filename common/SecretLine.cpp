// The line the rules read (common/SecretRules.h): searches that never go back over what they read,
// the masks and claims of the rules, and the masked line.

#include "common/SecretRules.h"

#include <algorithm>
#include <cstring>

namespace Secrets {

namespace {

// One fixed mask stands for a whole merged span, so the output does not show how long the hidden
// text was.
const char kMask[] = "***";

// Sorted, with overlapping and touching spans merged.
std::vector<Span> merged(std::vector<Span> spans)
{
    // Sorting by start lets one pass compare each span with the last one kept: [2,5) and [5,8)
    // become [2,8), which prints one mask instead of two.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> out;
    for (const Span& span : spans) {
        if (!out.empty() && span.start <= out.back().end)
            out.back().end = std::max(out.back().end, span.end);
        else
            out.push_back(span);
    }
    return out;
}

} // namespace

// Gives the first c at or after from, or -1. If a search from 3 found 20, starts 3 to 20 are
// answered without reading; 21 searches afresh. A -1 found from 3 answers every later start too.
int Line::memoized(Memo& memo, char c, int from, bool unescaped)
{
    // What the last search found stands for every start between its start and its finding.
    if (memo.from >= 0 && from >= memo.from && (memo.at < 0 || from <= memo.at))
        return memo.at;
    int at = from;
    for (;;) {
        // After an escaped quote at the very end of the line, at equals m_n and nothing is left to
        // search.
        const void* hit = at < m_n ? memchr(m_p + at, c, size_t(m_n - at)) : nullptr;
        if (!hit) {
            at = -1;
            break;
        }
        at = int(static_cast<const char*>(hit) - m_p);
        if (!unescaped)
            break;
        // A quote after an odd number of backslashes is escaped. The backslashes before a quote
        // are counted once: the search goes on after it.
        int slashes = 0;
        // One backslash before the quote makes it escaped and the search goes on; two are an
        // escaped backslash, so the quote counts. Backslashes before from are not looked at.
        while (at - 1 - slashes >= from && m_p[at - 1 - slashes] == '\\')
            ++slashes;
        if (slashes % 2 == 0)
            break;
        ++at;
    }
    memo = {from, at};
    return at;
}

// Keeps a memo for each of the last few characters searched, replacing slots in turn. from must
// not be negative, since it is not clamped here.
int Line::next(char c, int from)
{
    if (from >= m_n)
        return -1;
    for (CharMemo& slot : m_next) {
        if (slot.c == c)
            return memoized(slot.memo, c, from, false);
    }
    CharMemo& slot = m_next[m_nextOldest];
    m_nextOldest = (m_nextOldest + 1) % int(sizeof m_next / sizeof m_next[0]);
    // Without clearing the slot, positions found for its former character would answer for the new
    // one.
    slot = CharMemo();
    slot.c = c;
    return memoized(slot.memo, c, from, false);
}

int Line::nextUnescaped(char quote, int from)
{
    if (from >= m_n)
        return -1;
    // The memo does not record its character: slot 0 is for the double quote and slot 1 for
    // whatever else is passed, so callers may use only one other quote character.
    return memoized(m_unescaped[quote == '"' ? 0 : 1], quote, from, true);
}

// Accepts -1 straight from a search and answers false, as it does when the word would run past the
// end of the line.
bool Line::holdsAt(int at, const char* word, bool anyCase) const
{
    if (at < 0)
        return false;
    for (int k = 0; word[k]; ++k) {
        if (at + k >= m_n)
            return false;
        const unsigned c = static_cast<unsigned char>(m_p[at + k]);
        const unsigned w = static_cast<unsigned char>(word[k]);
        if (anyCase ? capital(c) != capital(w) : c != w)
            return false;
    }
    return true;
}

int Line::find(const char* word, int from, bool anyCase) const
{
    const int length = int(strlen(word));
    const unsigned first = capital(static_cast<unsigned char>(word[0]));
    for (int i = std::max(from, 0); i + length <= m_n; ++i) {
        if (!anyCase) {
            // Only places where the whole word still fits are searched: with 10 characters and a
            // word of 4, starts 0 to 6, so 7 bytes.
            const void* hit = memchr(m_p + i, word[0], size_t(m_n - length + 1 - i));
            if (!hit)
                return -1;
            i = int(static_cast<const char*>(hit) - m_p);
        } else if (capital(static_cast<unsigned char>(m_p[i])) != first) {
            continue;
        }
        if (holdsAt(i, word, anyCase))
            return i;
    }
    return -1;
}

// Returns the first position from which the predicate no longer holds, which is from itself when
// the run is empty. Memos are told apart by the predicate's address.
int Line::runEnd(int from, bool (*in)(unsigned c))
{
    RunMemo* memo = nullptr;
    for (RunMemo& slot : m_runs) {
        if (slot.in == in)
            memo = &slot;
    }
    // Every start inside a known run shares its end. The end itself qualifies too, since the run
    // there is empty.
    if (memo && from >= memo->from && from <= memo->end)
        return memo->end;
    if (!memo) {
        memo = &m_runs[m_runsOldest];
        m_runsOldest = (m_runsOldest + 1) % int(sizeof m_runs / sizeof m_runs[0]);
        memo->in = in;
    }
    int end = std::max(from, 0);
    while (end < m_n && in(static_cast<unsigned char>(m_p[end])))
        ++end;
    memo->from = from;
    memo->end = end;
    return end;
}

int Line::skipBlanks(int from) const
{
    while (from < m_n && isBlank((*this)[from]))
        ++from;
    return from;
}

int Line::skipSpaces(int from) const
{
    while (from < m_n && isSpace((*this)[from]))
        ++from;
    return from;
}

// Text that is all spaces trims to start, never before it.
int Line::trimmedEnd(int start, int end) const
{
    while (end > start && isSpace((*this)[end - 1]))
        --end;
    return end;
}

// Only records the span; nothing is replaced until masked(). Empty or reversed spans are dropped
// here, as in the two methods below.
void Line::mask(int start, int end)
{
    if (end > start)
        m_masks.push_back({start, end});
}

// A claimed stretch is kept out of the spans given to mask(), whichever of the two was called
// first.
void Line::claim(int start, int end)
{
    if (end > start)
        m_claims.push_back({start, end});
}

// These spans are hidden even inside a claim.
void Line::maskClaimed(int start, int end)
{
    if (end > start)
        m_claimedMasks.push_back({start, end});
}

// Mask [0,20), claim [5,12) and claimed mask [7,9) give [0,5), [7,9) and [12,20).
std::vector<Span> Line::maskedSpans() const
{
    const std::vector<Span> claims = merged(m_claims);
    std::vector<Span> spans = m_claimedMasks;
    size_t c = 0;
    for (Span mask : merged(m_masks)) {
        // Both lists are sorted, so a claim that ends before this mask cannot matter to later
        // ones. The inner loop uses its own index because one claim may reach into the next mask.
        while (c < claims.size() && claims[c].end <= mask.start)
            ++c;
        for (size_t k = c; k < claims.size() && claims[k].start < mask.end; ++k) {
            if (claims[k].start > mask.start)
                spans.push_back({mask.start, claims[k].start});
            // A claim reaching past the mask's end moves start beyond it, and then nothing is left
            // to add.
            mask.start = std::max(mask.start, claims[k].end);
        }
        if (mask.end > mask.start)
            spans.push_back(mask);
    }
    return merged(std::move(spans));
}

QByteArray Line::masked() const
{
    QByteArray out;
    out.reserve(m_n + 16);
    int done = 0;
    // The spans come sorted and apart, so done only moves forward and the text between them is
    // copied once, unchanged.
    for (const Span& span : maskedSpans()) {
        out.append(m_p + done, span.start - done);
        out.append(kMask);
        done = span.end;
    }
    out.append(m_p + done, m_n - done);
    return out;
}

} // namespace Secrets
