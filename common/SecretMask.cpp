#include "common/SecretMask.h"

#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

const char kMask[] = "***";

// Expressions are built once and never destroyed: the trace log may mask a line while static
// objects go away at exit. Concurrent matches on one expression are safe.
const QRegularExpression* compiled(const char* pattern,
                                   QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption)
{
    return new QRegularExpression(QString::fromLatin1(pattern), options);
}

// ---- The quick check: words a secret needs --------------------------------------------------

enum class MarkKind {
    Anywhere,
    WordEnd,    // the end of a word, also in plural ("APIKEY", "apiKeys", "OAuth")
    BasicScheme // followed by credentials that look like Base64
};

struct Mark {
    const char* word; // capitals; a blank stands for one or more blanks
    int length;
    MarkKind kind;
};

// Every word that the names, schemes and commands below need.
const Mark kMarks[] = {
    {"PASS", 4, MarkKind::Anywhere},    {"PWD", 3, MarkKind::Anywhere},     {"PRIVATE", 7, MarkKind::Anywhere},
    {"SECRET", 6, MarkKind::Anywhere},  {"SESSION", 7, MarkKind::Anywhere}, {"TOKEN", 5, MarkKind::Anywhere},
    {"COOKIE", 6, MarkKind::Anywhere},  {"CREDENTIAL", 10, MarkKind::Anywhere}, {"CURL", 4, MarkKind::Anywhere},
    {"BEARER", 6, MarkKind::Anywhere},  {"AUTHORIZATION", 13, MarkKind::Anywhere},
    {"MYSQL", 5, MarkKind::Anywhere},   {"MARIADB", 7, MarkKind::Anywhere}, {"IDENTIFIED", 10, MarkKind::Anywhere},
    {"SUDO", 4, MarkKind::Anywhere},    {"NET USE", 7, MarkKind::Anywhere}, // and NET USER
    {"DOCKER", 6, MarkKind::Anywhere},  {"PODMAN", 6, MarkKind::Anywhere},  {"NERDCTL", 7, MarkKind::Anywhere},
    {"BUILDAH", 7, MarkKind::Anywhere}, {"LDAP", 4, MarkKind::Anywhere},    {"REDIS", 5, MarkKind::Anywhere},
    {"SMB", 3, MarkKind::Anywhere},     {"CIFS", 4, MarkKind::Anywhere},    {"SAMBA", 5, MarkKind::Anywhere},
    {"AZ LOGIN", 8, MarkKind::Anywhere}, {"KEYGEN", 6, MarkKind::Anywhere}, {"ZIP", 3, MarkKind::Anywhere},
    {"SQLCMD", 6, MarkKind::Anywhere},  {"SQLPLUS", 7, MarkKind::Anywhere}, {"OPENSSL", 7, MarkKind::Anywhere},
    {"IPMITOOL", 8, MarkKind::Anywhere}, {"SNMP", 4, MarkKind::Anywhere},
    // Tokens that say what they are.
    {"EYJ", 3, MarkKind::Anywhere},     {"GHP_", 4, MarkKind::Anywhere},    {"GHO_", 4, MarkKind::Anywhere},
    {"GHU_", 4, MarkKind::Anywhere},    {"GHS_", 4, MarkKind::Anywhere},    {"GHR_", 4, MarkKind::Anywhere},
    {"XOX", 3, MarkKind::Anywhere},     {"AKIA", 4, MarkKind::Anywhere},    {"ASIA", 4, MarkKind::Anywhere},
    {"KEY", 3, MarkKind::WordEnd},      {"AUTH", 4, MarkKind::WordEnd},     {"PAT", 3, MarkKind::WordEnd},
    {"PSK", 3, MarkKind::WordEnd},      {"BASIC", 5, MarkKind::BasicScheme},
};

inline unsigned unitOf(char c)
{
    return static_cast<unsigned char>(c);
}

inline unsigned unitOf(QChar c)
{
    return c.unicode();
}

inline bool isUpper(unsigned c)
{
    return c >= 'A' && c <= 'Z';
}

inline bool isLower(unsigned c)
{
    return c >= 'a' && c <= 'z';
}

inline bool isLetter(unsigned c)
{
    return isUpper(c) || isLower(c);
}

inline bool isDigit(unsigned c)
{
    return c >= '0' && c <= '9';
}

inline bool isBlank(unsigned c)
{
    return c == ' ' || c == '\t';
}

// Folds an ASCII letter to its capital; anything else stays out of 'A'..'Z'.
inline unsigned capital(unsigned c)
{
    return isLetter(c) ? (c & ~0x20u) : c;
}

inline bool isHexDigit(unsigned c)
{
    return isDigit(c) || (capital(c) >= 'A' && capital(c) <= 'F');
}

template <typename Unit>
bool wordBoundaryAt(const Unit* p, int n, int at)
{
    if (at >= n)
        return true;
    const unsigned c = unitOf(p[at]);
    return !isLetter(c) || (isUpper(c) && isLower(unitOf(p[at - 1])));
}

template <typename Unit>
bool wordEndsAt(const Unit* p, int n, int at)
{
    if (at < n && capital(unitOf(p[at])) == 'S' && wordBoundaryAt(p, n, at + 1))
        return true;
    return wordBoundaryAt(p, n, at);
}

// Base64 credentials rather than a word ("Basic disk"): seven characters or more, a capital, a
// digit, "+", "/" or a closing "=" after the first letter.
template <typename Unit>
bool basicCredentialsAt(const Unit* p, int n, int at)
{
    int i = at;
    while (i < n && isBlank(unitOf(p[i])))
        ++i;
    if (i == at || i >= n || !isLetter(unitOf(p[i])))
        return false;
    const int first = i++;
    bool looksEncoded = false;
    for (; i < n; ++i) {
        const unsigned c = unitOf(p[i]);
        if (isUpper(c) || isDigit(c) || c == '+' || c == '/')
            looksEncoded = true;
        else if (!isLower(c))
            break;
    }
    if (i < n && unitOf(p[i]) == '=')
        looksEncoded = true;
    return looksEncoded && i - first >= 7;
}

template <typename Unit>
bool markAt(const Unit* p, int n, int at, const Mark& mark)
{
    if (n - at < mark.length)
        return false;
    int i = at;
    for (int k = 0; k < mark.length; ++k) {
        if (mark.word[k] == ' ') {
            if (i >= n || !isBlank(unitOf(p[i])))
                return false;
            while (i < n && isBlank(unitOf(p[i])))
                ++i;
        } else if (i < n && capital(unitOf(p[i])) == unsigned(mark.word[k])) {
            ++i;
        } else {
            return false;
        }
    }
    switch (mark.kind) {
    case MarkKind::Anywhere:
        return true;
    case MarkKind::WordEnd:
        return wordEndsAt(p, n, i);
    case MarkKind::BasicScheme:
        return basicCredentialsAt(p, n, i);
    }
    return false;
}

// Letters by number (1 to 26 for A to Z in either case, 0 for anything else), and for each
// letter the letters that follow it at the start of a mark: most letters of a line end the look
// there.
struct MarkStarts {
    uint8_t letter[256] = {};
    uint32_t second[27] = {};
    MarkStarts()
    {
        for (unsigned c = 'A'; c <= 'Z'; ++c)
            letter[c] = letter[c | 0x20u] = uint8_t(c - 'A' + 1);
        for (const Mark& mark : kMarks)
            second[letter[uint8_t(mark.word[0])]] |= 1u << letter[uint8_t(mark.word[1])];
    }
    unsigned of(unsigned c) const { return c < 256 ? letter[c] : 0; }
};

// Whether the text may hold anything the rule masks. Most log lines do not and skip the
// expressions; a line that does is looked at in full.
template <typename Unit>
bool mayHoldSecret(const Unit* p, int n)
{
    static const MarkStarts starts;
    bool at = false;
    bool scheme = false;
    bool escaped = false; // a "%xx" that may spell a name
    bool assigned = false;
    for (int i = 0; i + 1 < n; ++i) {
        const unsigned c = unitOf(p[i]);
        const unsigned first = starts.of(c);
        if (first == 0) {
            if (c == '@')
                at = true;
            else if (c == ':' && i + 2 < n && unitOf(p[i + 1]) == '/' && unitOf(p[i + 2]) == '/')
                scheme = true;
            else if (c == '%' && i + 2 < n && isHexDigit(unitOf(p[i + 1])) && isHexDigit(unitOf(p[i + 2])))
                escaped = true;
            else if (c == '=')
                assigned = true;
            else if (c == '7' && capital(unitOf(p[i + 1])) == 'Z')
                return true; // 7z's "-px"
            continue;
        }
        if (!(starts.second[first] >> starts.of(unitOf(p[i + 1])) & 1u))
            continue;
        for (const Mark& mark : kMarks) {
            if (capital(c) == unsigned(mark.word[0]) && markAt(p, n, i, mark))
                return true;
        }
    }
    return (at && scheme) || (escaped && assigned);
}

// ---- Masking one line ------------------------------------------------------------------------

struct Span {
    int start;
    int end;
};

// The parts of one line to replace, found on the line as it came. A claimed part (a header's
// value) is left to the rule that claimed it: other rules mask only around it.
class LineMask {
public:
    void mask(int start, int end)
    {
        for (const Span& claim : m_claims) {
            if (start >= claim.end || claim.start >= end)
                continue;
            mask(start, claim.start);
            mask(claim.end, end);
            return;
        }
        if (end > start)
            m_masks.push_back({start, end});
    }
    void claim(int start, int end) { m_claims.push_back({start, end}); }
    bool isEmpty() const { return m_masks.empty(); }

    // Overlapping and touching parts become one "***".
    QString apply(const QString& line)
    {
        std::sort(m_masks.begin(), m_masks.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
        QString result;
        result.reserve(line.size());
        int done = 0;
        for (size_t i = 0; i < m_masks.size();) {
            const int start = m_masks[i].start;
            int end = m_masks[i].end;
            for (++i; i < m_masks.size() && m_masks[i].start <= end; ++i)
                end = std::max(end, m_masks[i].end);
            result += line.midRef(done, start - done);
            result += QLatin1String(kMask);
            done = end;
        }
        result += line.midRef(done);
        return result;
    }

private:
    std::vector<Span> m_masks;
    std::vector<Span> m_claims;
};

// A value and where it lies: the first of the groups that took part in the match.
struct Captured {
    int group = 0;
    QString text() const { return match.captured(group); }
    int start() const { return match.capturedStart(group); }
    int end() const { return match.capturedEnd(group); }
    QRegularExpressionMatch match;
};

Captured firstCaptured(const QRegularExpressionMatch& m, std::initializer_list<int> groups)
{
    Captured c;
    c.match = m;
    for (int group : groups) {
        if (m.capturedStart(group) >= 0) {
            c.group = group;
            break;
        }
    }
    return c;
}

// A match from an offset of a line that maskLine made valid UTF-16: the check of all of it
// before each match would make a line of many matches cost their number times its length.
QRegularExpressionMatch matchFrom(const QRegularExpression& re, const QString& line, int from)
{
    return re.match(line, from, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
}

// Whether the value a match captured is a secret; null: always.
using IsSecret = bool (*)(const QRegularExpressionMatch& match, const QString& value);

// Masks, in every match in `text` from `from` on, the first of the groups that took part, when
// it is a secret. `text` starts at `offset` of the line.
void maskEach(const QRegularExpression& re, const QString& text, LineMask& out, std::initializer_list<int> groups,
              IsSecret isSecret = nullptr, int from = 0, int offset = 0)
{
    auto it = re.globalMatch(text, from);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const Captured value = firstCaptured(m, groups);
        if (value.group && (!isSecret || isSecret(m, value.text())))
            out.mask(offset + value.start(), offset + value.end());
    }
}

// As maskEach, for "name=value" layouts whose value may hold a name and value of its own
// ("PGOPTS=PGPASSWORD=x"): after a value that is no secret, the look goes on at its start, a few
// levels deep (each level reads the rest of the value again).
void maskEachNested(const QRegularExpression& re, const QString& line, LineMask& out, int valueGroup, IsSecret isSecret)
{
    constexpr int kLevels = 4;
    int level = 0;
    int within = -1; // where the value looked into ends
    for (int from = 0; from < line.size();) {
        const QRegularExpressionMatch m = matchFrom(re, line, from);
        if (!m.hasMatch())
            break;
        level = m.capturedStart() < within ? level + 1 : 0;
        const QString value = m.captured(valueGroup);
        if (isSecret(m, value)) {
            out.mask(m.capturedStart(valueGroup), m.capturedEnd(valueGroup));
            from = m.capturedEnd();
        } else if (level < kLevels) {
            from = std::max(m.capturedStart(valueGroup), m.capturedStart() + 1);
            within = std::max(within, m.capturedEnd());
        } else {
            from = m.capturedEnd();
        }
    }
}

// A name as a query string or a form may spell it ("pass%77ord").
QString decodedName(const QString& name)
{
    return name.contains(QLatin1Char('%')) ? QUrl::fromPercentEncoding(name.toUtf8()) : name;
}

bool isNameAttribute(const QString& name)
{
    return name.compare(QLatin1String("key"), Qt::CaseInsensitive) == 0;
}

// A key attribute or option that names a secret ("key=ProxyPassword") is a name, not the secret.
bool holdsSecret(const QString& name, const QString& value)
{
    return isSecretName(name) && !(isNameAttribute(name) && isSecretName(value));
}

int trimmedEnd(const QString& line, int start, int end)
{
    while (end > start && line.at(end - 1).isSpace())
        --end;
    return end;
}

int skipBlanks(const QString& line, int from, int end)
{
    while (from < end && isBlank(line.at(from).unicode()))
        ++from;
    return from;
}

// "Authorization: Digest username=..." and the like: the scheme stays readable, the rest of the
// value (up to the quote that opened the header, else the end of the line) goes.
void maskAuthorization(const QString& line, LineMask& out)
{
    static const QRegularExpression* const header =
        compiled(R"re(\b(?:proxy-)?authorization[ \t]*[:=][ \t]*)re", QRegularExpression::CaseInsensitiveOption);
    auto it = header->globalMatch(line);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const int valueStart = m.capturedEnd();
        int end = line.size();
        if (m.capturedStart() > 0) {
            const QChar quote = line.at(m.capturedStart() - 1);
            if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
                const int close = line.indexOf(quote, valueStart);
                if (close >= 0)
                    end = close;
            }
        }
        end = trimmedEnd(line, valueStart, end);
        int scheme = valueStart;
        while (scheme < end && (line.at(scheme).isLetterOrNumber() || line.at(scheme) == QLatin1Char('-')))
            ++scheme;
        int credentials = valueStart;
        if (scheme > valueStart && scheme < end && isBlank(line.at(scheme).unicode()))
            credentials = skipBlanks(line, scheme, end);
        out.mask(credentials, end);
        out.claim(m.capturedStart(), end);
    }
}

void maskSchemes(const QString& line, LineMask& out)
{
    static const QRegularExpression* const bearer = compiled(R"re(\b(?i:bearer)[ \t]+([A-Za-z0-9._~+/=-]+))re");
    static const QRegularExpression* const basic = compiled(
        R"re(\b(?i:basic)[ \t]+((?=[A-Za-z][A-Za-z0-9+/]*[0-9+/=A-Z])[A-Za-z][A-Za-z0-9+/]{6,}=*))re");
    maskEach(*bearer, line, out, {1});
    maskEach(*basic, line, out, {1});
}

// The password of "scheme://user:password@host" runs to the last "@" of the address, as a
// password may hold "/", ":" or "@"; user information without a password may be a token.
void maskUrls(const QString& line, LineMask& out)
{
    static const QRegularExpression* const password =
        compiled(R"re(([A-Za-z][A-Za-z0-9+.-]*://[^\s:/@"'<>]*):([^\s"'<>]*)@)re");
    static const QRegularExpression* const user = compiled(R"re([A-Za-z][A-Za-z0-9+.-]*://([^\s:/@"'<>]+)@)re");
    maskEach(*password, line, out, {2});
    maskEach(*user, line, out, {1});
}

// Whether the attributes of a start tag name a secret: name="password", key="ProxyPassword".
bool attributesNameSecret(const QString& attributes)
{
    static const QRegularExpression* const naming =
        compiled(R"re((?<![\w.:-])(?:name|key|id)\s*=\s*(?:"([^"]*)"|'([^']*)'))re", QRegularExpression::CaseInsensitiveOption);
    auto it = naming->globalMatch(attributes);
    while (it.hasNext()) {
        if (isSecretName(firstCaptured(it.next(), {1, 2}).text()))
            return true;
    }
    return false;
}

// The value of a key attribute, when there is one.
Captured keyAttribute(const QString& attributes)
{
    static const QRegularExpression* const key =
        compiled(R"re((?<![\w.:-])key\s*=\s*(?:"([^"]*)"|'([^']*)'))re", QRegularExpression::CaseInsensitiveOption);
    return firstCaptured(key->match(attributes), {1, 2});
}

// An element's text, or a value attribute, whose element or name, key or id attribute names a
// secret (<Password value="x"/>, <entry key="ProxyPassword">x</entry>). A key
// attribute beside a value (<entry key="ProxyHost">h</entry>, <add key="k" value="v"/>) is the
// value's name and stays; alone it may be the secret itself (<License key="..."/>).
void maskXml(const QString& line, LineMask& out)
{
    static const QRegularExpression* const element =
        compiled(R"re(<([A-Za-z_][\w.:-]*)(\s[^<>]*)?>((?:[^<]++|<!\[CDATA\[.*?\]\]>)*+)</\1\s*>)re");
    auto elements = element->globalMatch(line);
    while (elements.hasNext()) {
        const QRegularExpressionMatch m = elements.next();
        if (m.capturedLength(3) == 0)
            continue;
        const Captured key = keyAttribute(m.captured(2));
        if (key.group)
            out.claim(m.capturedStart(2) + key.start(), m.capturedStart(2) + key.end());
        if (isSecretName(m.captured(1)) || attributesNameSecret(m.captured(2)))
            out.mask(m.capturedStart(3), m.capturedEnd(3));
    }
    static const QRegularExpression* const startTag = compiled(R"re(<([A-Za-z_][\w.:-]*)(\s[^<>]*)>)re");
    static const QRegularExpression* const valueAttribute =
        compiled(R"re((?<![\w.:-])value\s*=\s*(?:"([^"]*)"|'([^']*)'))re", QRegularExpression::CaseInsensitiveOption);
    auto tags = startTag->globalMatch(line);
    while (tags.hasNext()) {
        const QRegularExpressionMatch tag = tags.next();
        const QString attributes = tag.captured(2);
        const int offset = tag.capturedStart(2);
        auto values = valueAttribute->globalMatch(attributes);
        if (!values.hasNext())
            continue;
        const Captured key = keyAttribute(attributes);
        if (key.group)
            out.claim(offset + key.start(), offset + key.end());
        if (!isSecretName(tag.captured(1)) && !attributesNameSecret(attributes))
            continue;
        while (values.hasNext()) {
            const Captured value = firstCaptured(values.next(), {1, 2});
            out.mask(offset + value.start(), offset + value.end());
        }
    }
}

// name="value" and name='value': XML attributes, shell assignments, connection strings.
const QRegularExpression& quotedAssignment()
{
    static const QRegularExpression* const re = compiled(R"re(([A-Za-z_][\w.:-]*)\s*=\s*(?:"([^"]*)"|'([^']*)'))re");
    return *re;
}

bool namedBySecret(const QRegularExpressionMatch& m, const QString& value)
{
    return holdsSecret(m.captured(1), value);
}

void maskQuotedAssignments(const QString& line, LineMask& out)
{
    maskEach(quotedAssignment(), line, out, {2, 3}, namedBySecret);
}

// The attributes of a document's start tags whose names hold a secret. Within a tag, where
// markup cannot be: a document's text is looked at as it reads (maskSecretsInXml).
void maskTagAttributes(const QString& document, LineMask& out)
{
    static const QRegularExpression* const startTag = compiled(R"re(<[A-Za-z_][\w.:-]*(\s[^<>]*)>)re");
    auto tags = startTag->globalMatch(document);
    while (tags.hasNext()) {
        const QRegularExpressionMatch tag = tags.next();
        maskEach(quotedAssignment(), tag.captured(1), out, {2, 3}, namedBySecret, 0, tag.capturedStart(1));
    }
}

// "name": "value" of JSON, 'name': 'value' of a dictionary; null, true and false are no secrets.
void maskMembers(const QString& line, LineMask& out)
{
    static const QRegularExpression* const member = compiled(
        R"re((["'])([^"'\s:,{}]+)\1\s*:\s*(?:"((?:[^"\\]++|\\.)*+)"|'((?:[^'\\]++|\\.)*+)'|(?!(?:null|true|false)\b)([^\s,{}\[\]"']+)))re");
    maskEach(*member, line, out, {3, 4, 5},
             [](const QRegularExpressionMatch& m, const QString& value) { return holdsSecret(m.captured(2), value); });
}

bool nameIsSecret(const QRegularExpressionMatch& m, const QString&)
{
    return isSecretName(m.captured(1));
}

// A name that says password (PASS, PWD) rather than token or key.
bool namesPassword(const QString& name)
{
    return name.contains(QLatin1String("pass"), Qt::CaseInsensitive) ||
           name.contains(QLatin1String("pwd"), Qt::CaseInsensitive);
}

// A header within quotes: curl -H 'X-Api-Key: x'.
void maskQuotedHeaders(const QString& line, LineMask& out)
{
    static const QRegularExpression* const header =
        compiled(R"re((?<=["'])([A-Za-z][\w-]*)[ \t]*:[ \t]*([^"'\r\n]*[^"'\r\n \t]))re");
    maskEach(*header, line, out, {2}, nameIsSecret);
}

// "--name=value", "--name value", "-name value".
void maskOptions(const QString& line, LineMask& out)
{
    static const QRegularExpression* const option = compiled(
        R"re((?<![\w-])(--?[A-Za-z][\w-]*)(?:=|[ \t]+)(?:"([^"]*)"|'([^']*)'|([^\s"'-]\S*|-(?!-)\S*)))re");
    maskEach(*option, line, out, {2, 3, 4}, nameIsSecret);
}

// "name=value" within a line: mount options, query strings (names URL-encoded too), connection
// strings, environments, Java's "-Dname=value".
void maskInlineAssignments(const QString& line, LineMask& out)
{
    static const QRegularExpression* const assignment =
        compiled(R"re((?:(?<=-D)|(?<![\w.%-]))([A-Za-z_%][\w.%-]*)=([^\s,;&"'<>]+))re");
    maskEachNested(*assignment, line, out, 2, [](const QRegularExpressionMatch& m, const QString& value) {
        return holdsSecret(decodedName(m.captured(1)), value);
    });
}

// "name: value" and "name = value" within a line: a header, or a setting of a configuration file
// quoted in a message ("X-Auth-Token: x", "client-key-data: x", "aws_secret_access_key = x"); the
// value's one word. A name that is one plain word ("token: x") takes only a value that looks
// made by a program (eight characters with a digit, or sixteen), so that prose keeps its words;
// a password's ("the password: x") takes any but a plain word that more words follow ("password:
// none is cached"). A value within quotes or angle brackets ("token: 'x'", "token: <x>") and a
// table's column after tabs ("PASSWORD<TAB>x") are values whatever they look like. A full-width
// colon counts as a colon.
void maskInlineSettings(const QString& line, LineMask& out)
{
    static const QRegularExpression* const setting = compiled(
        R"re((?<![\w.%-])([A-Za-z][\w.-]*)(?:[ \t]*:[ \t]+|[ \t]*\x{FF1A}[ \t]*|[ \t]+=[ \t]+)([^\s"'<>]+)([ \t]*$)?)re");
    static const QRegularExpression* const compound = compiled(R"re([-_.])re");
    static const QRegularExpression* const digit = compiled(R"re(\d)re");
    static const QRegularExpression* const plainWord = compiled(R"re(^[A-Za-z]+[.,;:!?]?$)re");
    maskEachNested(*setting, line, out, 2, [](const QRegularExpressionMatch& m, const QString& value) {
        const QString name = m.captured(1);
        if (!isSecretName(name))
            return false;
        if (name.contains(*compound) || value.size() >= 16 || (value.size() >= 8 && value.contains(*digit)))
            return true;
        const bool endsLine = m.capturedStart(3) >= 0;
        return namesPassword(name) && (endsLine || !plainWord->match(value).hasMatch());
    });
    static const QRegularExpression* const delimited = compiled(
        R"re((?<![\w.%-])([A-Za-z][\w.-]*+)(?:[ \t]*[:\x{FF1A}]|[ \t]+=)[ \t]*)re"
        R"re((?:'([^'\r\n]{1,256})'|"([^"\r\n]{1,256})"|<([^<>\r\n]{1,256})>))re");
    maskEach(*delimited, line, out, {2, 3, 4}, nameIsSecret);
    // A column's name is a password's (PASSWORD, DB_PASSWD). Tab-separated listings of programs
    // and packages name no secret: dpkg's "base-passwd<TAB>install", "xauth<TAB>install", nor does
    // "passwd" in lower case, the name of the program, its package and the user database.
    static const QRegularExpression* const column = compiled(R"re((?<![\w.%-])([A-Za-z]\w*+)\t+([^\t\r\n]*[^\s]))re");
    static const QRegularExpression* const passwordName =
        compiled(R"re(^(?:\w*_)?(?i:password|passwd|passphrase|pass|pwd)$)re");
    maskEach(*column, line, out, {2}, [](const QRegularExpressionMatch& m, const QString&) {
        const QString name = m.captured(1);
        return name != QLatin1String("passwd") && passwordName->match(name).hasMatch();
    });
}

// A line that is one setting: "name=value", "name = value", "name: value", "- name: value",
// "name -- value". All of the rest of the line is the value.
void maskLineAssignment(const QString& line, LineMask& out)
{
    static const QRegularExpression* const assignment =
        compiled(R"re(^[ \t]*(?:-[ \t]+)?([^\s=:\x{FF1A}<>"']++)(?:[ \t]*=[ \t]*|[ \t]+--[ \t]+|[:\x{FF1A}][ \t]*)(.*?)[ \t]*$)re");
    maskEach(*assignment, line, out, {2}, namedBySecret);
}

// .netrc: a line of keyword and value pairs only, so that a sentence ("password incorrect for
// user x") is left alone; within a line (a path's, a variable's), an entry as a whole:
// "machine h login u password x", "default login u password x".
void maskNetrc(const QString& line, LineMask& out)
{
    static const QRegularExpression* const netrc = compiled(
        R"re(^[ \t]*(?:(?:machine|login|password|account|macdef)[ \t]+\S+|default)(?:[ \t]+(?:(?:machine|login|password|account|macdef)[ \t]+\S+|default))*[ \t]*$)re");
    static const QRegularExpression* const secret = compiled(R"re((?<!\S)(?:password|account)[ \t]+(\S+))re");
    if (netrc->match(line).hasMatch())
        maskEach(*secret, line, out, {1});
    static const QRegularExpression* const entry = compiled(
        R"re((?<![\w.-])(?:machine[ \t]+[^\s"']+|default)[ \t]+login[ \t]+[^\s"']+[ \t]+password[ \t]+([^\s"']+))re");
    maskEach(*entry, line, out, {1});
}

// SQL that sets a password: "IDENTIFIED [WITH plugin] BY 'x'", "WITH PASSWORD 'x'", "PASSWORD 'x'"
// in a statement that creates or alters a role or user, "SET PASSWORD [FOR user] = 'x'" or
// "= PASSWORD('x')"; the value within single quotes (a quote
// doubled within) or double quotes (backslash escapes within).
void maskSql(const QString& line, LineMask& out)
{
    static const QRegularExpression* const sql = compiled(
        R"re((?:(?:\bidentified(?:[ \t]+with[ \t]+\w+)?[ \t]+by(?:[ \t]+password)?|\bwith[ \t]+password|)re"
        R"re(\b(?:create|alter)[ \t]+(?:role|user|group)\b[^;]*?(?<![\w'"-])password)[ \t]+|)re"
        R"re(\bset[ \t]+password\b[^=\r\n]*=[ \t]*(?:password[ \t]*\([ \t]*)?))re"
        R"re((?:'((?:[^']|'')*)'|"((?:[^"\\]|\\.)*)"))re",
        QRegularExpression::CaseInsensitiveOption);
    maskEach(*sql, line, out, {1, 2});
}

// Typed in answer to a prompt as a terminal log shows it: git's "Password for 'https://u@h': x".
void maskPrompts(const QString& line, LineMask& out)
{
    static const QRegularExpression* const prompt = compiled(
        R"re(\b(?:password|passphrase)[ \t]+for[ \t]+'[^'\r\n]*'[ \t]*:[ \t]*(\S(?:.*\S)?))re",
        QRegularExpression::CaseInsensitiveOption);
    maskEach(*prompt, line, out, {1});
}

// What a command reads as a password from its standard input: "echo x | sudo -S ...", "echo x |
// passwd --stdin u", and the password of "echo u:x | chpasswd" or "chpasswd <<< u:x". "net use
// d: \\h\s x /user:u": the password after the share (not "*", which asks for it).
void maskPipedAndPositional(const QString& line, LineMask& out)
{
    // "echo x |" or "printf x |", x in group 1, 2 or 3.
    static const char kEchoed[] =
        R"re((?<![\w-])(?:echo|printf)[ \t]+(?:-[neE]+[ \t]+)*(?:"([^"]*)"|'([^']*)'|([^\s|;&'"]+))[ \t]*\|[ \t]*)re";
    static const QRegularExpression* const stdinPassword = compiled(
        (QByteArray(kEchoed) + R"re((?:\S*/)?(?:sudo(?:[ \t]+[^\s|;&]+)*?[ \t]+(?:-[A-Za-z]*S[A-Za-z]*|--stdin)|)re"
                               R"re(passwd(?:[ \t]+[^\s|;&]+)*?[ \t]+--stdin)(?![\w-]))re")
            .constData());
    maskEach(*stdinPassword, line, out, {1, 2, 3});
    static const QRegularExpression* const userPassword = compiled(
        (QByteArray(kEchoed) + R"re((?:\S*/)?(?:sudo(?:[ \t]+-\S+)*[ \t]+(?:\S*/)?)?chpasswd(?![\w-])|)re"
                               R"re((?<![\w-])chpasswd(?:[ \t]+-\S+)*[ \t]*<<<[ \t]*(?:"([^"]*)"|'([^']*)'|([^\s|;&'"]+)))re")
            .constData());
    auto pairs = userPassword->globalMatch(line);
    while (pairs.hasNext()) {
        const Captured pair = firstCaptured(pairs.next(), {1, 2, 3, 4, 5, 6});
        const int colon = pair.group ? pair.text().indexOf(QLatin1Char(':')) : -1;
        if (colon >= 0)
            out.mask(pair.start() + colon + 1, pair.end());
    }
    static const QRegularExpression* const netUse = compiled(
        R"re((?<![\w-])net[ \t]+use(?:[ \t]+(?:[A-Za-z]:|\*))?[ \t]+\\\\\S+(?:[ \t]+/\S+)*[ \t]+)re"
        R"re((?:"([^"]*)"|(?![/*](?:\s|$))([^\s"]+)))re",
        QRegularExpression::CaseInsensitiveOption);
    maskEach(*netUse, line, out, {1, 2});
}

// Tools that take a password as an option, and that option: "-p x" and "-px" after mysql,
// mariadb, sshpass, a registry login and "az login", "-w x" after the OpenLDAP tools, "-a x"
// after redis-cli, "-N x" and "-P x" after ssh-keygen, "-px" after 7z, "-P x" after zip, sqlcmd
// and ipmitool, "-k x" after openssl, "-A x" and "-X x" after the SNMP tools, "password x" after
// mysqladmin. The option is looked for in the rest of the line after the tool.
struct PasswordOption {
    const char* tool;
    const char* option;
    const char* between; // what stands between the option and its value
};
const char kGluedOrApart[] = R"re([ \t]*)re";
const char kGlued[] = "";
const char kApart[] = R"re([ \t]+)re";
const PasswordOption kPasswordOptions[] = {
    {R"re((?<![\w-])(?:mysql[\w-]*|mariadb[\w-]*|sshpass)(?![\w-]))re", "-p", kGluedOrApart},
    {R"re((?<![\w-])(?:docker|podman|nerdctl|buildah)(?:[ \t]+--?[\w-]+(?:=\S*)?)*[ \t]+login(?![\w-]))re", "-p",
     kGluedOrApart},
    {R"re((?<![\w-])ldap(?:search|add|modify|delete|compare|modrdn|passwd|whoami|exop|url)(?![\w-]))re", "-w", kGluedOrApart},
    {R"re((?<![\w-])redis-cli(?![\w-]))re", "-a", kGluedOrApart},
    {R"re((?<![\w.-])az[ \t]+login(?![\w-]))re", "-p", kGluedOrApart},
    {R"re((?<![\w.-])ssh-keygen(?![\w.-]))re", "-[NP]", kGluedOrApart},
    // 7z takes its password glued only: "-p" alone asks for it.
    {R"re((?<![\w.-])7z[ar]?(?![\w.-]))re", "-p", kGlued},
    {R"re((?<![\w.-])(?:un)?zip(?![\w.-]))re", "-P", kGluedOrApart},
    {R"re((?<![\w.-])(?:sqlcmd|ipmitool)(?![\w.-]))re", "-P", kGluedOrApart},
    // Glued, "-kfile" is another option.
    {R"re((?<![\w.-])openssl(?![\w.-]))re", "-k", kApart},
    {R"re((?<![\w.-])snmp\w*(?![\w.-]))re", "-[AX]", kGluedOrApart},
    {R"re((?<![\w.-])mysqladmin(?![\w.-]))re", "password", kApart},
};

void maskPasswordOptions(const QString& line, LineMask& out)
{
    struct Compiled {
        const QRegularExpression* tool;
        const QRegularExpression* option;
    };
    // Never destroyed, as every expression here.
    static const std::vector<Compiled>* const table = [] {
        auto* t = new std::vector<Compiled>;
        for (const PasswordOption& entry : kPasswordOptions) {
            const QByteArray option = QByteArray(R"re((?<![\w-]))re") + entry.option + entry.between +
                                      R"re((?:"([^"]*)"|'([^']*)'|([^\s"'-]\S*)))re";
            t->push_back({compiled(entry.tool), compiled(option.constData())});
        }
        return t;
    }();
    for (const Compiled& entry : *table) {
        const QRegularExpressionMatch tool = entry.tool->match(line);
        if (tool.hasMatch())
            maskEach(*entry.option, line, out, {1, 2, 3}, nullptr, tool.capturedEnd());
    }
}

// The password of "user%x" in a line about SMB: smbclient's "-U user%x", "--user=user%x", a
// variable SMB_CREDS=user%x. Only a word of its own counts, so a path's escape ("My%20Share") stays.
void maskSmbCredentials(const QString& line, LineMask& out)
{
    static const QRegularExpression* const smb = compiled(R"re(smb|cifs|samba)re", QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression* const credentials = compiled(
        R"re((?<![^\s=])(?:-U[ \t]*|--user(?:=|[ \t]+))?(?:'[^'\s%]*%([^'\n]{0,256})'|"[^"\s%]*%([^"\n]{0,256})"|[\w.@\\-]+%([^\s'"%]+)))re");
    if (smb->match(line).hasMatch())
        maskEach(*credentials, line, out, {1, 2, 3});
}

// A word of a command as a shell splits it: quotes within it hold blanks.
struct Word {
    int start;
    int end;
};

bool endsCommand(QChar c)
{
    return c == QLatin1Char(';') || c == QLatin1Char('|') || c == QLatin1Char('&');
}

// The words of the command that goes on at `from`, up to ";", "|", "&" or the line's end.
std::vector<Word> commandWords(const QString& line, int from)
{
    std::vector<Word> words;
    const int n = line.size();
    for (int i = skipBlanks(line, from, n); i < n && !endsCommand(line.at(i)); i = skipBlanks(line, i, n)) {
        const int start = i;
        while (i < n && !isBlank(line.at(i).unicode()) && !endsCommand(line.at(i))) {
            const QChar c = line.at(i++);
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                const int close = line.indexOf(c, i);
                i = close < 0 ? n : close + 1;
            }
        }
        words.push_back({start, i});
    }
    return words;
}

QStringRef wordText(const QString& line, const Word& word)
{
    return line.midRef(word.start, word.end - word.start);
}

// A word in quotes as a whole keeps them.
Word unquoted(const QString& line, Word word)
{
    const QChar first = line.at(word.start);
    if (word.end - word.start >= 2 && (first == QLatin1Char('"') || first == QLatin1Char('\'')) &&
        line.at(word.end - 1) == first)
        return {word.start + 1, word.end - 1};
    return word;
}

void maskWord(const QString& line, const Word& word, LineMask& out)
{
    const Word value = unquoted(line, word);
    out.mask(value.start, value.end);
}

// "htpasswd -b [file] user x": its last operand; "-n" writes no file.
void maskHtpasswd(const QString& line, const std::vector<Word>& words, LineMask& out)
{
    bool batch = false;
    bool noFile = false;
    std::vector<Word> operands;
    for (size_t i = 0; i < words.size(); ++i) {
        const QStringRef word = wordText(line, words[i]);
        if (word.size() < 2 || word.at(0) != QLatin1Char('-')) {
            operands.push_back(words[i]);
            continue;
        }
        batch = batch || word.contains(QLatin1Char('b'));
        noFile = noFile || word.contains(QLatin1Char('n'));
        // "-C cost" and "-r rounds" take the next word.
        if (word.contains(QLatin1Char('C')) || word.contains(QLatin1Char('r')))
            ++i;
    }
    const size_t password = noFile ? 1 : 2;
    if (batch && operands.size() > password)
        maskWord(line, operands[password], out);
}

// "net user name x [/option]": the second operand, unless it is "*" (which asks for it).
void maskNetUser(const QString& line, const std::vector<Word>& words, LineMask& out)
{
    int operands = 0;
    for (const Word& word : words) {
        const QStringRef text = wordText(line, word);
        if (text.startsWith(QLatin1Char('/')) || ++operands < 2)
            continue;
        if (text != QLatin1String("*"))
            maskWord(line, word, out);
        return;
    }
}

// "sqlplus [options] user/x@db": the password of its first operand, up to the "@" (quoted, within
// its quotes). "/" alone logs in by the system's account, "user@db" asks.
void maskSqlplusLogon(const QString& line, const std::vector<Word>& words, LineMask& out)
{
    for (size_t i = 0; i < words.size(); ++i) {
        const QStringRef word = wordText(line, words[i]);
        if (word.startsWith(QLatin1Char('-'))) {
            // -M(ARKUP), -R(ESTRICT) and -C(OMPATIBILITY) take the next word.
            if (word.size() > 1 && QStringLiteral("MRC").contains(word.at(1).toUpper()))
                ++i;
            continue;
        }
        const Word logon = unquoted(line, words[i]);
        int slash = logon.start;
        while (slash < logon.end && line.at(slash) != QLatin1Char('/') && line.at(slash) != QLatin1Char('@'))
            ++slash;
        if (slash == logon.start || slash == logon.end || line.at(slash) != QLatin1Char('/'))
            return;
        const int start = slash + 1;
        if (start < logon.end && line.at(start) == QLatin1Char('"')) {
            const int close = line.indexOf(QLatin1Char('"'), start + 1);
            out.mask(start + 1, close < 0 || close > logon.end ? logon.end : close);
            return;
        }
        int end = start;
        while (end < logon.end && line.at(end) != QLatin1Char('@'))
            ++end;
        out.mask(start, end);
        return;
    }
}

// Commands whose password is an operand: htpasswd -b, net user, sqlplus.
void maskCommandOperands(const QString& line, LineMask& out)
{
    struct Command {
        const QRegularExpression* name;
        void (*mask)(const QString& line, const std::vector<Word>& words, LineMask& out);
    };
    static const Command commands[] = {
        {compiled(R"re((?<![\w.-])htpasswd(?![\w.-]))re"), maskHtpasswd},
        {compiled(R"re((?<![\w.-])net[ \t]+user(?![\w.-]))re", QRegularExpression::CaseInsensitiveOption), maskNetUser},
        {compiled(R"re((?<![\w.-])sqlplus(?![\w.-]))re", QRegularExpression::CaseInsensitiveOption), maskSqlplusLogon},
    };
    for (const Command& command : commands) {
        // The next command is looked for after the words of the last: each word is read once.
        for (int from = 0; from < line.size();) {
            const QRegularExpressionMatch m = matchFrom(*command.name, line, from);
            if (!m.hasMatch())
                break;
            const std::vector<Word> words = commandWords(line, m.capturedEnd());
            command.mask(line, words, out);
            from = words.empty() ? m.capturedEnd() : words.back().end;
        }
    }
}

// Tokens that say what they are, wherever they stand: a JWT, GitHub's, GitLab's and Slack's
// tokens, an AWS access key id and the secret key of 40 characters written beside it (after it,
// or before it).
void maskTokens(const QString& line, LineMask& out)
{
    static const QRegularExpression* const token = compiled(
        R"re((?<![\w-])(eyJ[\w-]{5,}(?:\.[\w-]*){2,4}|gh[pousr]_[A-Za-z0-9]{20,}|github_pat_\w{20,}|)re"
        R"re(glpat-[\w-]{20,}|xox[abposr]-[A-Za-z0-9-]{10,}))re");
    maskEach(*token, line, out, {1});
    static const QRegularExpression* const aws = compiled(
        R"re((?<![A-Za-z0-9])((?:AKIA|ASIA)[A-Z0-9]{16})(?![A-Za-z0-9]))re"
        R"re((?:[ \t,;:|="']{1,16}([A-Za-z0-9+/]{40})(?![A-Za-z0-9+/=]))?)re");
    auto keys = aws->globalMatch(line);
    while (keys.hasNext()) {
        const QRegularExpressionMatch m = keys.next();
        out.mask(m.capturedStart(1), m.capturedEnd(1));
        if (m.capturedStart(2) >= 0)
            out.mask(m.capturedStart(2), m.capturedEnd(2));
    }
    static const QRegularExpression* const secretBeforeId = compiled(
        R"re((?<![A-Za-z0-9+/=])([A-Za-z0-9+/]{40})[ \t,;:|="']{1,16}(?=(?:AKIA|ASIA)[A-Z0-9]{16}(?![A-Za-z0-9])))re");
    maskEach(*secretBeforeId, line, out, {1});
}

// The password of curl's "-u user:x", also where only a name says curl (CURL_ARGS=--user u:x).
void maskCommands(const QString& line, LineMask& out)
{
    maskPasswordOptions(line, out);
    maskCommandOperands(line, out);
    maskSmbCredentials(line, out);
    static const QRegularExpression* const curl = compiled(R"re(curl)re", QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression* const user = compiled(
        R"re((?<![\w-])(?:-[uU][ \t]*|--(?:proxy-)?user(?:=|[ \t]+))(?:"[^"\s:]*:([^"]*)"|'[^'\s:]*:([^']*)'|[^\s"':]*:(\S+)))re");
    const QRegularExpressionMatch command = curl->match(line);
    if (command.hasMatch())
        maskEach(*user, line, out, {1, 2, 3}, nullptr, command.capturedEnd());
}

const QRegularExpression& keyBegin()
{
    static const QRegularExpression* const re = compiled(R"re(-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----)re");
    return *re;
}

const QRegularExpression& keyEnd()
{
    static const QRegularExpression* const re = compiled(R"re(-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----)re");
    return *re;
}

// A line of a key's body: Base64, or a header ("Proc-Type: 4,ENCRYPTED", "Version: ...").
bool isKeyBody(const QString& line)
{
    static const QRegularExpression* const body =
        compiled(R"re(^(?:[ \t]*[A-Za-z0-9+/=]*[ \t]*|[A-Za-z][\w-]*: .*)$)re");
    return body->match(line).hasMatch();
}

// A PuTTY key file's private part: "Private-Lines: N" and N lines of Base64 after it. A line
// that is no Base64 ends it early; the count is bounded by the largest key the format holds.
bool maskPuttyPrivateLines(const QString& line, LineMask& out, SecretMaskState& state)
{
    constexpr int kMostLines = 1024;
    static const QRegularExpression* const base64 = compiled(R"re(^[ \t]*[A-Za-z0-9+/]+=*[ \t]*$)re");
    if (state.privateLines > 0) {
        if (base64->match(line).hasMatch()) {
            --state.privateLines;
            out.mask(skipBlanks(line, 0, line.size()), trimmedEnd(line, 0, line.size()));
            return true;
        }
        state.privateLines = 0;
    }
    static const QRegularExpression* const count = compiled(R"re(^[ \t]*Private-Lines:[ \t]*(\d{1,9})[ \t]*$)re");
    const QRegularExpressionMatch m = count->match(line);
    if (m.hasMatch())
        state.privateLines = std::min(m.captured(1).toInt(), kMostLines);
    return false;
}

// The body of a private key block, also one that began in an earlier line or text. Returns
// false when the whole line is key body and nothing else needs a look.
bool maskPrivateKeys(const QString& line, LineMask& out, SecretMaskState& state)
{
    if (maskPuttyPrivateLines(line, out, state))
        return false;
    int from = 0;
    if (state.inPrivateKey) {
        const QRegularExpressionMatch end = keyEnd().match(line);
        if (end.hasMatch()) {
            out.mask(skipBlanks(line, 0, end.capturedStart()), trimmedEnd(line, 0, end.capturedStart()));
            state.inPrivateKey = false;
            from = end.capturedEnd();
        } else if (isKeyBody(line)) {
            out.mask(skipBlanks(line, 0, line.size()), trimmedEnd(line, 0, line.size()));
            return false;
        } else {
            state.inPrivateKey = false;
        }
    }
    while (from < line.size()) {
        const QRegularExpressionMatch begin = matchFrom(keyBegin(), line, from);
        if (!begin.hasMatch())
            break;
        const int bodyStart = skipBlanks(line, begin.capturedEnd(), line.size());
        const QRegularExpressionMatch end = matchFrom(keyEnd(), line, begin.capturedEnd());
        if (!end.hasMatch()) {
            out.mask(bodyStart, trimmedEnd(line, bodyStart, line.size()));
            state.inPrivateKey = true;
            break;
        }
        out.mask(bodyStart, trimmedEnd(line, bodyStart, end.capturedStart()));
        from = end.capturedEnd();
    }
    return true;
}

// A surrogate without its pair (a QString may hold one; UTF-8 decoded never does) becomes U+FFFD,
// so that the line is valid UTF-16 for matchFrom.
void replaceLoneSurrogates(QString& line)
{
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c.isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            line[i] = QChar::ReplacementCharacter;
    }
}

// Masks one line (without its line feed) in place; true when it changed.
bool maskLine(QString& line, SecretMaskState& state)
{
    // A carriage return stays where it was, out of every value.
    const bool carriageReturn = line.endsWith(QLatin1Char('\r'));
    QString body = carriageReturn ? line.left(line.size() - 1) : line;
    replaceLoneSurrogates(body);
    LineMask out;
    if (maskPrivateKeys(body, out, state)) {
        maskAuthorization(body, out);
        maskSchemes(body, out);
        maskTokens(body, out);
        if (body.contains(QLatin1String("://")))
            maskUrls(body, out);
        if (body.contains(QLatin1Char('<')))
            maskXml(body, out);
        if (body.contains(QLatin1Char('"')) || body.contains(QLatin1Char('\''))) {
            maskQuotedAssignments(body, out);
            maskMembers(body, out);
            maskQuotedHeaders(body, out);
        }
        if (body.contains(QLatin1Char('-')))
            maskOptions(body, out);
        if (body.contains(QLatin1Char('=')))
            maskInlineAssignments(body, out);
        maskInlineSettings(body, out);
        maskLineAssignment(body, out);
        maskNetrc(body, out);
        maskCommands(body, out);
        if (body.contains(QLatin1Char('\'')) || body.contains(QLatin1Char('"'))) {
            maskSql(body, out);
            maskPrompts(body, out);
        }
        maskPipedAndPositional(body, out);
    }
    if (out.isEmpty())
        return false;
    line = out.apply(body);
    if (carriageReturn)
        line += QLatin1Char('\r');
    return true;
}

// ---- Texts of lines -------------------------------------------------------------------------

QString lineOf(const QString& text, int start, int length)
{
    return text.mid(start, length);
}

QString lineOf(const QByteArray& text, int start, int length)
{
    return QString::fromUtf8(text.constData() + start, length);
}

void append(QString& out, const QString& line)
{
    out += line;
}

void append(QByteArray& out, const QString& line)
{
    out += line.toUtf8();
}

template <typename Text>
Text maskLines(const Text& text, SecretMaskState& state)
{
    Text result;
    bool changed = false;
    const int size = text.size();
    for (int start = 0; start < size;) {
        const int feed = text.indexOf('\n', start);
        const int length = (feed < 0 ? size : feed) - start;
        bool masked = false;
        if (state.pending() || mayHoldSecret(text.constData() + start, length)) {
            QString line = lineOf(text, start, length);
            masked = maskLine(line, state);
            if (masked) {
                if (!changed) {
                    result = text.left(start);
                    result.reserve(size + 16);
                    changed = true;
                }
                append(result, line);
            }
        }
        if (changed && !masked)
            result += text.mid(start, length);
        if (feed < 0)
            break;
        if (changed)
            result += text.mid(feed, 1);
        start = feed + 1;
    }
    return changed ? result : text;
}

// Where the password of a URL-like text lies: after the first ":" of the authority, up to the
// last "@". Works on QString and QByteArray alike (the delimiters are ASCII).
template <typename Text>
bool passwordSpan(const Text& text, int* start, int* end)
{
    const int scheme = text.indexOf("://");
    const int authority = scheme < 0 ? 0 : scheme + 3;
    const int at = text.lastIndexOf('@');
    const int colon = text.indexOf(':', authority);
    if (at < authority || colon < 0 || colon + 1 >= at)
        return false;
    *start = colon + 1;
    *end = at;
    return true;
}

} // namespace

bool isSecretName(const QString& name)
{
    static const char* const kAnywhere[] = {"PASS",   "PWD",     "SECRET",  "TOKEN",        "COOKIE",
                                            "CREDENTIAL", "PRIVATE", "SESSION", "AUTHORIZATION"};
    const QString upper = name.toUpper();
    for (const char* mark : kAnywhere) {
        if (upper.contains(QLatin1String(mark)))
            return true;
    }
    static const QRegularExpression* const words = compiled(R"re([A-Z]?[a-z]+|[A-Z]+(?![a-z])|[0-9]+)re");
    // KEY and AUTH end names (APIKEY, OAUTH); PAT and PSK only as words of their own (GITHUB_PAT,
    // wpa_psk), as "compat" or "libexpat" are no tokens.
    static const QRegularExpression* const endsInMark = compiled(R"re((KEY|AUTH)S?$|^(?:PAT|PSK)S?$)re");
    auto it = words->globalMatch(name);
    while (it.hasNext()) {
        if (endsInMark->match(it.next().captured().toUpper()).hasMatch())
            return true;
    }
    return false;
}

QString maskSecrets(const QString& text)
{
    SecretMaskState state;
    return maskLines(text, state);
}

QByteArray maskSecrets(const QByteArray& text, SecretMaskState* state)
{
    SecretMaskState own;
    return maskLines(text, state ? *state : own);
}

size_t maskSecretsInPlace(char* text, size_t length, size_t capacity, SecretMaskState& state)
{
    if (!state.pending() && !mayHoldSecret(text, int(length)))
        return length;
    const QByteArray masked = maskLines(QByteArray::fromRawData(text, int(length)), state);
    if (masked.constData() == text)
        return length;
    const size_t size = std::min(size_t(masked.size()), capacity);
    memcpy(text, masked.constData(), size);
    return size;
}

QString maskSecretsInXml(const QString& xml)
{
    if (!mayHoldSecret(xml.constData(), xml.size()))
        return xml;
    QXmlStreamReader reader(xml);
    QString decodedMasked;
    QXmlStreamWriter writer(&decodedMasked);
    bool changed = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            return maskSecrets(xml);
        // A text without a declaration gets none, and none gets a line end it did not have.
        if ((reader.isStartDocument() && reader.documentVersion().isEmpty()) || reader.isEndDocument())
            continue;
        if (reader.isCharacters()) {
            const QString text = reader.text().toString();
            const QString masked = maskSecrets(text);
            if (masked != text) {
                changed = true;
                if (reader.isCDATA())
                    writer.writeCDATA(masked);
                else
                    writer.writeCharacters(masked);
                continue;
            }
        } else if (reader.isStartElement()) {
            QXmlStreamAttributes attributes;
            bool masked = false;
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                const QString value = maskSecrets(attribute.value().toString());
                masked = masked || value != attribute.value();
                attributes.append(attribute.qualifiedName().toString(), value);
            }
            if (masked) {
                changed = true;
                // Written by their names as they stand, prefixes and declarations included.
                writer.writeStartElement(reader.qualifiedName().toString());
                for (const QXmlStreamNamespaceDeclaration& declaration : reader.namespaceDeclarations()) {
                    const QString prefix = declaration.prefix().toString();
                    writer.writeAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                                          declaration.namespaceUri().toString());
                }
                writer.writeAttributes(attributes);
                continue;
            }
        }
        writer.writeCurrentToken(reader);
    }
    if (xml.endsWith(QLatin1Char('\n')) && !decodedMasked.endsWith(QLatin1Char('\n')))
        decodedMasked += QLatin1Char('\n');
    // Then what the document's own names say: <Password>, password="...", name="password".
    const QString& document = changed ? decodedMasked : xml;
    LineMask out;
    maskXml(document, out);
    maskTagAttributes(document, out);
    return out.isEmpty() ? document : out.apply(document);
}

QString maskEnvironment(const QStringList& entries)
{
    QStringList masked;
    masked.reserve(entries.size());
    for (const QString& entry : entries) {
        const int equals = entry.indexOf(QLatin1Char('='));
        if (equals > 0 && isSecretName(entry.left(equals)))
            masked << entry.left(equals + 1) + QLatin1String(kMask);
        else
            masked << maskSecrets(entry);
    }
    return masked.join(QLatin1Char('\n'));
}

bool findUrlPassword(const QByteArray& url, int* start, int* end)
{
    return passwordSpan(url, start, end);
}

QString maskUrlPassword(const QString& url)
{
    if (url.contains(QLatin1String("://")))
        return maskSecrets(url);
    int start = 0;
    int end = 0;
    if (!passwordSpan(url, &start, &end))
        return url;
    return url.left(start) + QLatin1String(kMask) + url.mid(end);
}
