#include "ZolvaneObjects/Utf8XmlScanner.h"

#include "ZolvaneObjects/XmlLimits.h"

#include <array>
#include <cstring>

// The bytes of a QByteArray are followed by a NUL. No byte the scanner looks for is NUL, so a
// match of one byte proves the next one readable: the scanner reads ahead only byte by byte
// after such matches, and its loops stop at the NUL like at any other byte they do not take.

namespace {

enum : unsigned char {
    TEXT_STOP = 1,   // ends a run of text taken as it stands
    VALUE_STOP = 2,  // ends a run of an attribute value taken as it stands
    NAME_START = 4,  // may start a name the scanner reads
    NAME_CHAR = 8,   // may follow in one
    SPACE = 16,      // white space of the grammar (carriage returns decline)
};

constexpr std::array<unsigned char, 256> classes()
{
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        unsigned char k = 0;
        if (c < 0x20 || c >= 0x80)
            k |= TEXT_STOP | VALUE_STOP;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')
            k |= NAME_START | NAME_CHAR;
        if ((c >= '0' && c <= '9') || c == '.' || c == '-')
            k |= NAME_CHAR;
        if (c == ' ' || c == '\t' || c == '\n')
            k |= SPACE;
        table[size_t(c)] = k;
    }
    // Tabs and line feeds are text as they stand.
    table['\t'] &= (unsigned char)~TEXT_STOP;
    table['\n'] &= (unsigned char)~TEXT_STOP;
    for (const char c : {'<', '&', ']'})
        table[size_t(c)] |= TEXT_STOP;
    for (const char c : {'<', '&', '"', '\''})
        table[size_t(c)] |= VALUE_STOP;
    return table;
}

constexpr std::array<unsigned char, 256> kClass = classes();

inline unsigned char byteClass(const char* p) { return kClass[static_cast<unsigned char>(*p)]; }

inline const char* skipSpace(const char* p)
{
    while (byteClass(p) & SPACE)
        ++p;
    return p;
}

// The length of the UTF-8 sequence at p (its first byte 0x80 or above) when it is one the stream
// reader takes as it stands, else 0: overlong forms, surrogates, code points beyond U+10FFFF and
// truncated sequences are encoding errors to it, U+FFFE and U+FFFF characters XML forbids. A byte
// order mark after the document's start is left to the tree too: the DOM parser drops some.
int utf8Length(const char* s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const auto follows = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    const unsigned char c = p[0];
    if (c < 0xC2)
        return 0;
    if (c < 0xE0)
        return follows(p[1]) ? 2 : 0;
    if (c < 0xF0) {
        if (!follows(p[1]) || !follows(p[2]))
            return 0;
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F))
            return 0;
        if (c == 0xEF && ((p[1] == 0xBF && p[2] >= 0xBE) || (p[1] == 0xBB && p[2] == 0xBF)))
            return 0;
        return 3;
    }
    if (c < 0xF5) {
        if (!follows(p[1]) || !follows(p[2]) || !follows(p[3]))
            return 0;
        if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

// The predefined entity at p ('&'): its length, and the character it stands for; 0 for any other.
int entityAt(const char* p, char* replacement)
{
    static const struct {
        const char* text;
        int length;
        char character;
    } kEntities[] = {
        {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
    };
    for (const auto& e : kEntities) {
        int i = 1;
        while (i < e.length && p[i] == e.text[i])
            ++i;
        if (i == e.length) {
            if (replacement)
                *replacement = e.character;
            return e.length;
        }
    }
    return 0;
}

// "xml" in any case starts the names XML reserves (xmlns among them): left to the stream reader.
bool reservedName(const char* p, int size)
{
    return size >= 3 && (p[0] | 0x20) == 'x' && (p[1] | 0x20) == 'm' && (p[2] | 0x20) == 'l';
}

bool sameName(const char* a, int aSize, const char* b, int bSize)
{
    return aSize == bSize && memcmp(a, b, size_t(aSize)) == 0;
}

// p at a quote: the quoted text, when it is exactly this one (of ASCII letters, case aside where
// asked); p then after the closing quote.
bool quoted(const char*& p, const char* expected, bool anyCase)
{
    const char quote = *p;
    if (quote != '"' && quote != '\'')
        return false;
    const char* q = p + 1;
    for (const char* e = expected; *e; ++e, ++q) {
        const char c = anyCase && *q >= 'A' && *q <= 'Z' ? char(*q | 0x20) : *q;
        if (c != *e)
            return false;
    }
    if (*q != quote)
        return false;
    p = q + 1;
    return true;
}

// p at a keyword of the XML declaration: the keyword, the equals sign and white space around it.
bool keyword(const char*& p, const char* word)
{
    const size_t length = strlen(word);
    if (strncmp(p, word, length) != 0)
        return false;
    const char* q = skipSpace(p + length);
    if (*q != '=')
        return false;
    p = skipSpace(q + 1);
    return true;
}

} // namespace

Utf8XmlScanner::Utf8XmlScanner(const QByteArray& bytes)
    : m_p(bytes.constData()), m_end(bytes.constData() + bytes.size())
{
}

bool Utf8XmlScanner::accepts(const QByteArray& bytes)
{
    Utf8XmlScanner scanner(bytes);
    for (;;) {
        switch (scanner.next()) {
        case Declined: return false;
        case EndDocument: return true;
        default: break;
        }
    }
}

Utf8XmlScanner::Token Utf8XmlScanner::decline()
{
    m_p = m_end;
    return m_token = Declined;
}

Utf8XmlScanner::Token Utf8XmlScanner::next()
{
    if (m_token == Declined && m_started)
        return Declined;
    if (!m_started) {
        m_started = true;
        return prolog() ? (m_token = StartDocument) : decline();
    }
    if (m_token == EndDocument)
        return EndDocument;
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_rootClosed = m_open.empty();
        return m_token = EndElement;
    }
    if (m_rootClosed) {
        // Only white space may follow the root element.
        return skipSpace(m_p) == m_end ? (m_token = EndDocument) : decline();
    }
    if (*m_p != '<')
        return m_open.empty() ? decline() : characters();
    if (m_p[1] == '/')
        return endTag();
    return startTag();
}

// A byte order mark, the XML declaration, white space; true at the root element's start tag.
bool Utf8XmlScanner::prolog()
{
    const char* p = m_p;
    if (m_end - p >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    if (strncmp(p, "<?xml", 5) == 0) {
        p += 5;
        const char* q = skipSpace(p);
        if (q == p || !keyword(q, "version") || !quoted(q, "1.0", false))
            return false;
        p = skipSpace(q);
        if (p != q && keyword(p, "encoding")) {
            if (!quoted(p, "utf-8", true))
                return false;
            p = skipSpace(p);
        }
        if (p[0] != '?' || p[1] != '>')
            return false;
        p += 2;
    }
    p = skipSpace(p);
    if (p[0] != '<' || !(byteClass(p + 1) & NAME_START))
        return false;
    m_p = p;
    return true;
}

// A name of ASCII letters, digits, '.', '-' and '_', not starting with a digit, '.' or '-'.
bool Utf8XmlScanner::scanName(Span* name)
{
    const char* p = m_p;
    if (!(byteClass(p) & NAME_START))
        return false;
    while (byteClass(++p) & NAME_CHAR) {
    }
    name->begin = m_p;
    name->size = int(p - m_p);
    m_p = p;
    return true;
}

Utf8XmlScanner::Token Utf8XmlScanner::startTag()
{
    ++m_p;
    if (!scanName(&m_name))
        return decline();
    m_attributes.clear();
    for (;;) {
        const char* before = m_p;
        m_p = skipSpace(m_p);
        if (*m_p == '>') {
            ++m_p;
            break;
        }
        if (*m_p == '/') {
            if (m_p[1] != '>')
                return decline();
            m_p += 2;
            m_pendingEnd = true;
            break;
        }
        Attribute a;
        if (m_p == before || !scanName(&a.name) || reservedName(a.name.begin, a.name.size))
            return decline();
        m_p = skipSpace(m_p);
        if (*m_p != '=')
            return decline();
        m_p = skipSpace(m_p + 1);
        const char quote = *m_p;
        if (quote != '"' && quote != '\'')
            return decline();
        const char* p = ++m_p;
        for (;;) {
            while (!(byteClass(p) & VALUE_STOP))
                ++p;
            const char c = *p;
            if (c == quote)
                break;
            if (c == '"' || c == '\'') {
                ++p;
            } else if (c == '&') {
                const int length = entityAt(p, nullptr);
                if (!length)
                    return decline();
                a.value.plain = false;
                p += length;
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                const int length = utf8Length(p);
                if (!length)
                    return decline();
                a.value.ascii = false;
                p += length;
            } else {
                return decline(); // '<', tabs, line feeds, control characters, the end
            }
        }
        a.value.begin = m_p;
        a.value.size = int(p - m_p);
        m_p = p + 1;
        // Bounded, so that looking for a repeated name among the earlier ones costs little; an
        // element of more is left to the tree's pass, which refuses it in words.
        if (int(m_attributes.size()) == XmlLimits::MAX_ATTRIBUTES)
            return decline();
        for (const Attribute& other : m_attributes)
            if (sameName(other.name.begin, other.name.size, a.name.begin, a.name.size))
                return decline();
        m_attributes.push_back(a);
    }
    if (int(m_open.size()) + 1 > XmlLimits::MAX_DEPTH)
        return decline();
    if (!m_pendingEnd)
        m_open.push_back(m_name);
    return m_token = StartElement;
}

Utf8XmlScanner::Token Utf8XmlScanner::endTag()
{
    // Only the name of the open element may follow.
    m_p += 2;
    if (m_open.empty())
        return decline();
    const Span& open = m_open.back();
    if (m_end - m_p < open.size || memcmp(m_p, open.begin, size_t(open.size)) != 0
        || (byteClass(m_p + open.size) & NAME_CHAR))
        return decline();
    m_p = skipSpace(m_p + open.size);
    if (*m_p != '>')
        return decline();
    ++m_p;
    m_name = open;
    m_open.pop_back();
    m_rootClosed = m_open.empty();
    return m_token = EndElement;
}

Utf8XmlScanner::Token Utf8XmlScanner::characters()
{
    const char* p = m_p;
    m_text.plain = true;
    m_text.ascii = true;
    for (;;) {
        while (!(byteClass(p) & TEXT_STOP))
            ++p;
        const char c = *p;
        if (c == '<')
            break;
        if (c == '&') {
            const int length = entityAt(p, nullptr);
            if (!length)
                return decline();
            m_text.plain = false;
            p += length;
        } else if (c == ']') {
            if (p[1] == ']' && p[2] == '>')
                return decline();
            ++p;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            const int length = utf8Length(p);
            if (!length)
                return decline();
            m_text.ascii = false;
            p += length;
        } else {
            return decline(); // control characters, carriage returns, the end
        }
    }
    m_text.begin = m_p;
    m_text.size = int(p - m_p);
    m_p = p;
    return m_token = Characters;
}

QLatin1String Utf8XmlScanner::attributeName(int index) const
{
    const Span& name = m_attributes[size_t(index)].name;
    return QLatin1String(name.begin, name.size);
}

QString Utf8XmlScanner::attributeValue(int index) const
{
    return decode(m_attributes[size_t(index)].value);
}

bool Utf8XmlScanner::attribute(QLatin1String name, QString* value) const
{
    for (const Attribute& a : m_attributes) {
        if (sameName(a.name.begin, a.name.size, name.data(), name.size())) {
            if (value)
                *value = decode(a.value);
            return true;
        }
    }
    return false;
}

QString Utf8XmlScanner::text() const
{
    return decode(m_text);
}

bool Utf8XmlScanner::isBlank() const
{
    if (!m_text.ascii) {
        // Beyond ASCII QChar counts more characters as space (no-break space among them).
        const QString decoded = text();
        for (const QChar c : decoded)
            if (!c.isSpace())
                return false;
        return true;
    }
    for (const char* p = m_text.begin, *end = p + m_text.size; p < end; ++p)
        if (!(byteClass(p) & SPACE))
            return false;
    return true;
}

QString Utf8XmlScanner::decode(const Span& span)
{
    if (span.plain)
        return span.ascii ? QString::fromLatin1(span.begin, span.size) : QString::fromUtf8(span.begin, span.size);
    QByteArray bytes;
    bytes.reserve(span.size);
    for (const char* p = span.begin, *end = p + span.size; p < end;) {
        char c = *p;
        if (c == '&')
            p += entityAt(p, &c);
        else
            ++p;
        bytes.append(c);
    }
    return span.ascii ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
}
