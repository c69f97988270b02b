// The rules for secrets in one table (kRules at the bottom), each a scanner over one line of UTF-8
// bytes started by the words it needs. Each scanner reads the line from left to right once: see
// common/SecretRules.h.

#include "common/SecretRules.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace Secrets {

namespace {

// ---- Reading a line ------------------------------------------------------------------------

template <typename Pred>
int runEnd(const Line& l, int from, Pred in)
{
    while (from < l.size() && in(l[from]))
        ++from;
    return from;
}

template <typename Pred>
int runStart(const Line& l, int end, Pred in)
{
    while (end > 0 && in(l[end - 1]))
        --end;
    return end;
}

bool isWordOrDash(unsigned c)
{
    return isWord(c) || c == '-';
}

bool isWordDotOrDash(unsigned c)
{
    return isWord(c) || c == '.' || c == '-';
}

// A name as a query string or a form may spell it: "pass%77ord".
bool isNameChar(unsigned c)
{
    return isWord(c) || c == '.' || c == '%' || c == '-';
}

bool isNotSpace(unsigned c)
{
    return !isSpace(c);
}

bool isBase64(unsigned c)
{
    return isAlnum(c) || c == '+' || c == '/';
}

// The full-width colon (U+FF1A) of Chinese and Japanese texts, in UTF-8.
bool fullWidthColonAt(const Line& l, int at)
{
    return l[at] == 0xEF && l[at + 1] == 0xBC && l[at + 2] == 0x9A;
}

// `word` at `at` as a word of its own: nothing of `inWord` before or after it.
template <typename Pred>
bool wordAt(const Line& l, int at, const char* word, Pred inWord, bool anyCase = true)
{
    return l.holdsAt(at, word, anyCase) && !(at > 0 && inWord(l[at - 1])) && !inWord(l[at + int(strlen(word))]);
}

// The first of `word` as a word of its own at or after `from`; -1 when none.
template <typename Pred>
int findWord(const Line& l, const char* word, int from, Pred inWord, bool anyCase = true)
{
    for (int at = l.find(word, from, anyCase); at >= 0; at = l.find(word, at + 1, anyCase)) {
        if (wordAt(l, at, word, inWord, anyCase))
            return at;
    }
    return -1;
}

// The next `word` at or after a position, for searches whose start only grows: a search is not
// repeated while what it found lies ahead, nor when it found nothing.
struct NextWord {
    const char* word;
    bool anyCase;
    bool (*inWord)(unsigned c); // when set, only `word` as a word of its own counts
    int from = -1;
    int at = -1;
    NextWord(const char* w, bool c = true, bool (*in)(unsigned) = nullptr) : word(w), anyCase(c), inWord(in) {}
    int operator()(const Line& l, int start)
    {
        if (from >= 0 && start >= from && (at < 0 || start <= at))
            return at;
        from = start;
        at = inWord ? findWord(l, word, start, inWord, anyCase) : l.find(word, start, anyCase);
        return at;
    }
};

// The nearer of two words' next places; `second` tells which one it is.
int nearer(const Line& l, int from, NextWord& a, NextWord& b, bool* second)
{
    const int x = a(l, from);
    const int y = b(l, from);
    *second = y >= 0 && (x < 0 || y < x);
    return *second ? y : x;
}

// A text in quotes at `at` (no escapes within): its inside; false when `at` holds no quote that
// is closed.
bool quotedAt(Line& l, int at, Span* inside)
{
    const unsigned quote = l[at];
    if (!isQuote(quote))
        return false;
    const int close = l.next(char(quote), at + 1);
    if (close < 0)
        return false;
    *inside = {at + 1, close};
    return true;
}

// Whether `c` is one of the characters of `set`, a text the caller names.
bool inChars(const char* set, unsigned c)
{
    return c != 0 && c < 0x100 && strchr(set, int(c)) != nullptr;
}

// The same for a set written where it is used: compared in place, a call to no library.
template <size_t N>
constexpr bool inSet(const char (&set)[N], unsigned c)
{
    for (size_t i = 0; i + 1 < N; ++i) {
        if (c == static_cast<unsigned char>(set[i]))
            return true;
    }
    return false;
}

// A value as a shell gives it: in quotes (its inside), or a word that starts with none of `stops`.
bool shellValueAt(Line& l, int at, Span* value, const char* stops = "")
{
    if (quotedAt(l, at, value))
        return true;
    if (at >= l.size() || isSpace(l[at]) || isQuote(l[at]) || inChars(stops, l[at]))
        return false;
    *value = {at, runEnd(l, at, [](unsigned c) { return !isSpace(c); })};
    return true;
}

// Whether a value looks made by a program: a word of the characters of keys and tokens (letters,
// digits, "+/_.~-", "=" at its end), sixteen or more, or eight with a digit among them; not a path, and nothing a
// message puts around its words ("pam_unix(login:auth):").
bool looksGenerated(const Line& l, Span value)
{
    const int length = value.end - value.start;
    if (length < 8 || l[value.start] == '/' || l[value.start] == '~')
        return false;
    bool digit = false;
    int end = value.end;
    while (end > value.start && l[end - 1] == '=')
        --end;
    for (int i = value.start; i < end; ++i) {
        if (!isAlnum(l[i]) && !inSet("+/_.~-", l[i]))
            return false;
        digit = digit || isDigit(l[i]);
    }
    return length >= 16 || digit;
}

// A value long and random enough to be a key or a token whatever stands before it: sixteen
// characters or more, with letters and digits among them, no path.
bool looksRandom(const Line& l, Span value)
{
    if (value.end - value.start < 16 || l[value.start] == '/' || l[value.start] == '.' || l[value.start] == '~')
        return false;
    bool letter = false;
    bool digit = false;
    for (int i = value.start; i < value.end; ++i) {
        letter = letter || isAlpha(l[i]);
        digit = digit || isDigit(l[i]);
    }
    return letter && digit;
}

// A user name of a URL that is a token rather than a name: a token's prefix, or a word that
// looks made by a program ("ghp_x1", "9f86d081884c7d65"); "git", "bob" and "token" are names.
bool userLooksLikeToken(const Line& l, Span user)
{
    for (const char* prefix : {"ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_", "glpat-", "npm_", "hf_"}) {
        if (l.holdsAt(user.start, prefix, false))
            return true;
    }
    const int length = user.end - user.start;
    bool letter = false;
    bool digit = false;
    for (int i = user.start; i < user.end; ++i) {
        letter = letter || isAlpha(l[i]);
        digit = digit || isDigit(l[i]);
    }
    return length >= 16 || (length >= 8 && letter && digit);
}

QByteArray bytes(const Line& l, Span span)
{
    return QByteArray(l.data() + span.start, span.end - span.start);
}

bool secretName(const Line& l, Span name)
{
    return isSecretName(l.data() + name.start, name.end - name.start);
}

// A name as a query string or a form may spell it ("pass%77ord"), decoded.
bool secretEncodedName(const Line& l, Span name)
{
    if (!memchr(l.data() + name.start, '%', size_t(name.end - name.start)))
        return secretName(l, name);
    const QByteArray decoded = QByteArray::fromPercentEncoding(bytes(l, name));
    return isSecretName(decoded.constData(), decoded.size());
}

// A key attribute or option that names a secret ("key=ProxyPassword") is a name, not the secret.
bool holdsSecret(const Line& l, Span name, Span value, bool encoded = false)
{
    if (!(encoded ? secretEncodedName(l, name) : secretName(l, name)))
        return false;
    // A value that names a secret is short: a long one is no name.
    const bool keyName = name.end - name.start == 3 && l.holdsAt(name.start, "key");
    if (keyName && value.end - value.start <= 256 && secretName(l, value))
        return false;
    // The shell's working folders, as sudo logs them ("PWD=/home/bob").
    const int length = name.end - name.start;
    const bool folder = (length == 3 && l.holdsAt(name.start, "PWD", false)) || (length == 6 && l.holdsAt(name.start, "OLDPWD", false));
    return !(folder && l[value.start] == '/');
}

} // namespace

// ---- Names ----------------------------------------------------------------------------------

namespace {

bool holdsNoCase(const char* p, int n, int at, const char* word)
{
    int k = 0;
    while (word[k] && at + k < n && capital(static_cast<unsigned char>(p[at + k])) == unsigned(word[k]))
        ++k;
    return word[k] == 0;
}

bool containsNoCase(const char* p, int n, const char* word)
{
    for (int i = 0; i < n; ++i) {
        if (holdsNoCase(p, n, i, word))
            return true;
    }
    return false;
}

// Whether the name holds PASS, PWD, SECRET, TOKEN, COOKIE, CREDENTIAL, PRIVATE, SESSION or
// AUTHORIZATION anywhere: one pass, each letter compared with the marks it may start.
bool holdsSecretWord(const char* p, int n)
{
    for (int i = 0; i + 3 <= n; ++i) {
        switch (capital(static_cast<unsigned char>(p[i]))) {
        case 'P':
            if (holdsNoCase(p, n, i, "PASS") || holdsNoCase(p, n, i, "PWD") || holdsNoCase(p, n, i, "PRIVATE"))
                return true;
            break;
        case 'S':
            if (holdsNoCase(p, n, i, "SECRET") || holdsNoCase(p, n, i, "SESSION"))
                return true;
            break;
        case 'T':
            if (holdsNoCase(p, n, i, "TOKEN"))
                return true;
            break;
        case 'C':
            if (holdsNoCase(p, n, i, "COOKIE") || holdsNoCase(p, n, i, "CREDENTIAL"))
                return true;
            break;
        case 'A':
            if (holdsNoCase(p, n, i, "AUTHORIZATION"))
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

struct WordSpan {
    const char* p;
    int start;
    int end;
    bool is(const char* word) const
    {
        const int length = int(strlen(word));
        return end - start == length && startsWith(word);
    }
    bool startsWith(const char* word) const
    {
        const int length = int(strlen(word));
        if (end - start < length)
            return false;
        for (int k = 0; k < length; ++k) {
            if (capital(static_cast<unsigned char>(p[start + k])) != unsigned(word[k]))
                return false;
        }
        return true;
    }
    bool isAny(std::initializer_list<const char*> words) const
    {
        for (const char* word : words) {
            if (is(word))
                return true;
        }
        return false;
    }
    // Ends in `mark`, also in plural ("APIKEYS").
    bool endsWith(const char* mark) const
    {
        const int length = int(strlen(mark));
        for (int plural = 0; plural <= 1; ++plural) {
            const int e = end - plural;
            if (plural && (e <= start || capital(static_cast<unsigned char>(p[e])) != 'S'))
                break;
            if (e - start < length)
                continue;
            bool same = true;
            for (int k = 0; k < length && same; ++k)
                same = capital(static_cast<unsigned char>(p[e - length + k])) == unsigned(mark[k]);
            if (same)
                return true;
        }
        return false;
    }
};

// A byte of a letter in lower case: ASCII, or any byte of a letter beyond ASCII ("ñ" in UTF-8),
// which has no case to split a word at.
bool isLowerInName(unsigned c)
{
    return isLower(c) || c >= 0x80;
}

// The words of a name: split at what is no letter and where lower case turns to capitals
// ("APIKey": API, Key). Numbers neither make nor describe a secret.
template <typename Each>
void forEachWord(const char* name, int size, Each each)
{
    for (int i = 0; i < size;) {
        const unsigned c = static_cast<unsigned char>(name[i]);
        const int start = i;
        int end;
        if (isUpper(c)) {
            int capitals = i;
            while (capitals < size && isUpper(static_cast<unsigned char>(name[capitals])))
                ++capitals;
            if (capitals < size && isLowerInName(static_cast<unsigned char>(name[capitals]))) {
                end = capitals - i >= 2 ? capitals - 1 : capitals;
                if (end == capitals) {
                    while (end < size && isLowerInName(static_cast<unsigned char>(name[end])))
                        ++end;
                }
            } else {
                end = capitals;
            }
        } else if (isLowerInName(c)) {
            end = i + 1;
            while (end < size && isLowerInName(static_cast<unsigned char>(name[end])))
                ++end;
        } else {
            ++i;
            continue;
        }
        i = end;
        each(WordSpan{name, start, end});
    }
}

// The password in other languages, as the start of a word: "contraseña", "contrasena",
// "contrasenya", "senha", "Kennwort", "wachtwoord", "salasana", "heslo", "haslo", "jelszó",
// "lösenord" written "losenord", "adgangskode". As words only: "isEnhanced" holds no "senha".
const char* const kPasswordWords[] = {"CONTRASE", "SENHA", "KENNWORT", "WACHTWOORD", "SALASANA", "HESLO",
                                      "HASLO", "JELSZ", "LOSENORD", "ADGANGSKODE"};

bool isPasswordWord(const WordSpan& word)
{
    for (const char* password : kPasswordWords) {
        if (word.startsWith(password))
            return true;
    }
    return false;
}

bool holdsPasswordWord(const char* name, int size)
{
    bool found = false;
    forEachWord(name, size, [&](const WordSpan& word) { found = found || isPasswordWord(word); });
    return found;
}

// The letters of a name, one bit each (A to Z in either case).
uint32_t lettersOf(const char* p, int n)
{
    uint32_t letters = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned c = capital(static_cast<unsigned char>(p[i]));
        if (isUpper(c))
            letters |= 1u << (c - 'A');
    }
    return letters;
}

// Whether a name holds the letters of at least one word that makes a secret: most names of a line
// hold none, and need not be split into words.
bool mayBeSecretName(const char* name, int size)
{
    static const std::vector<uint32_t> kWords = [] {
        std::vector<uint32_t> words;
        for (const char* word : {"PASS", "PWD", "PRIVATE", "SECRET", "SESSION", "TOKEN", "COOKIE", "CREDENTIAL", "AUTHORIZATION",
                                 "KEY", "AUTH", "PW", "PAT", "PSK"})
            words.push_back(lettersOf(word, int(strlen(word))));
        for (const char* word : kPasswordWords)
            words.push_back(lettersOf(word, int(strlen(word))));
        return words;
    }();
    const uint32_t letters = lettersOf(name, size);
    for (const uint32_t word : kWords) {
        if ((letters & word) == word)
            return true;
    }
    return false;
}

} // namespace

bool isSecretName(const char* name, int size)
{
    if (!mayBeSecretName(name, size))
        return false;
    bool secret = holdsSecretWord(name, size);
    WordSpan first{name, -1, -1};
    WordSpan last{name, -1, -1};
    forEachWord(name, size, [&](const WordSpan& word) {
        if (first.start < 0)
            first = word;
        last = word;
        // KEY, AUTH and PW end names (APIKEY, OAUTH, bindpw); PAT and PSK count only as words of
        // their own (GITHUB_PAT, wpa_psk): "compat" and "libexpat" are no tokens.
        if (word.endsWith("KEY") || word.endsWith("AUTH") || word.endsWith("PW") || word.isAny({"PAT", "PATS", "PSK", "PSKS"}) ||
            isPasswordWord(word))
            secret = true;
    });
    if (!secret)
        return false;
    // What a name says of a secret, not the secret: where it lies ("password-file", "TOKEN_PATH",
    // "SSH_AUTH_SOCK", "--password-stdin"), how large or of what kind it is ("key_size", "KEY_TYPE"), when it ends,
    // what it is called; a credential loaded from a path ("LoadCredential=id:/path").
    if (last.start >= 0 &&
        last.isAny({"FILE", "FILES", "PATH", "PATHS", "DIR", "DIRS", "FOLDER", "SOCK", "SOCKET", "SIZE", "LEN", "LENGTH", "BITS",
                    "TYPE", "ALG", "ALGORITHM", "FORMAT", "MODE", "TIMEOUT", "TTL", "NAME", "URL", "URI", "COUNT", "STDIN"}))
        return false;
    return !(first.start >= 0 && first.isAny({"LOAD", "IMPORT"}));
}

bool namesPassword(const char* name, int size)
{
    return containsNoCase(name, size, "PASS") || containsNoCase(name, size, "PWD") || holdsPasswordWord(name, size);
}

namespace {

// ---- Triggers -------------------------------------------------------------------------------

enum Trigger : uint8_t {
    NoTrigger,
    // Words of names that hold a secret (isSecretName), and a name spelt with escapes.
    Pass, Pwd, Private, SecretWord, Session, TokenWord, Cookie, Credential, AuthorizationWord, KeyWord, AuthWord,
    PatWord, PskWord, PwWord, EscapedName,
    // Schemes, URLs.
    Bearer, Basic, Url, SlackHook, DiscordHook, SoftLayer, TelegramBot, Signature, Proxy,
    // Tools.
    Curl, Mysql, Identified, Sudo, NetUse, RegistryLogin, Ldap, Redis, Smb, AzLogin, Keygen, Zip, SevenZip, Sqlcmd,
    Sqlplus, Openssl, Ipmitool, Snmp, Freerdp, Rdesktop, Psexec, Mosquitto, UserTool, Kinit, Nmcli, Rabbitmq, Aws,
    // Tokens that say what they are.
    Jwt, GitHub, GitLab, Xox, AwsKeyId, GoogleKey, StripeKey, SendGrid, Npm, HuggingFace, OpenAi,
    // Lines of configuration files.
    Eap, PgpassLine, SaslLine, ChapLine,
    TriggerCount
};
static_assert(TriggerCount <= kMostTriggers, "more triggers than the set holds");

enum class MarkKind {
    Anywhere,
    Start,      // at the start of a word: no letter or digit before it
    WordStart,  // at the start of a word of a name: no letter before it, or lower case turning to capitals
    WordEnd,    // at the end of a word, also in plural ("APIKEY", "apiKeys", "OAuth")
    Word,       // a word of its own
    BasicScheme // followed by credentials that look like Base64
};

struct Mark {
    const char* word; // capitals; a blank stands for one or more blanks
    MarkKind kind;
    Trigger trigger;
};

const Mark kMarks[] = {
    {"PASS", MarkKind::Anywhere, Pass},
    {"PWD", MarkKind::Anywhere, Pwd},
    {"PRIVATE", MarkKind::Anywhere, Private},
    {"SECRET", MarkKind::Anywhere, SecretWord},
    {"SESSION", MarkKind::Anywhere, Session},
    {"TOKEN", MarkKind::Anywhere, TokenWord},
    {"COOKIE", MarkKind::Anywhere, Cookie},
    {"CREDENTIAL", MarkKind::Anywhere, Credential},
    {"AUTHORIZATION", MarkKind::Anywhere, AuthorizationWord},
    {"KEY", MarkKind::WordEnd, KeyWord},
    {"AUTH", MarkKind::WordEnd, AuthWord},
    {"PAT", MarkKind::WordEnd, PatWord},
    {"PSK", MarkKind::WordEnd, PskWord},
    {"PW", MarkKind::WordEnd, PwWord},
    // The password in other languages (isSecretName).
    {"CONTRASE", MarkKind::WordStart, Pass},
    {"SENHA", MarkKind::WordStart, Pass},
    {"KENNWORT", MarkKind::WordStart, Pass},
    {"WACHTWOORD", MarkKind::WordStart, Pass},
    {"SALASANA", MarkKind::WordStart, Pass},
    {"HESLO", MarkKind::WordStart, Pass},
    {"HASLO", MarkKind::WordStart, Pass},
    {"JELSZ", MarkKind::WordStart, Pass},
    {"LOSENORD", MarkKind::WordStart, Pass},
    {"ADGANGSKODE", MarkKind::WordStart, Pass},
    {"BEARER", MarkKind::Anywhere, Bearer},
    {"BASIC", MarkKind::BasicScheme, Basic},
    {"HOOKS.SLACK", MarkKind::Anywhere, SlackHook},
    {"DISCORD", MarkKind::Anywhere, DiscordHook},
    {"SOFTLAYER", MarkKind::Anywhere, SoftLayer},
    {"PROXY", MarkKind::Anywhere, Proxy},
    {"BOT", MarkKind::Start, TelegramBot},
    {"SIG", MarkKind::Word, Signature},
    {"SIGNATURE", MarkKind::Anywhere, Signature},
    {"CURL", MarkKind::Anywhere, Curl},
    {"MYSQL", MarkKind::Anywhere, Mysql},
    {"MARIADB", MarkKind::Anywhere, Mysql},
    {"IDENTIFIED", MarkKind::Anywhere, Identified},
    {"SUDO", MarkKind::Anywhere, Sudo},
    {"NET USE", MarkKind::Anywhere, NetUse}, // and NET USER
    {"DOCKER", MarkKind::Anywhere, RegistryLogin},
    {"PODMAN", MarkKind::Anywhere, RegistryLogin},
    {"NERDCTL", MarkKind::Anywhere, RegistryLogin},
    {"BUILDAH", MarkKind::Anywhere, RegistryLogin},
    {"LDAP", MarkKind::Anywhere, Ldap},
    {"REDIS", MarkKind::Anywhere, Redis},
    {"SMB", MarkKind::Anywhere, Smb},
    {"CIFS", MarkKind::Anywhere, Smb},
    {"SAMBA", MarkKind::Anywhere, Smb},
    {"AZ LOGIN", MarkKind::Anywhere, AzLogin},
    {"KEYGEN", MarkKind::Anywhere, Keygen},
    {"ZIP", MarkKind::Anywhere, Zip},
    {"SQLCMD", MarkKind::Anywhere, Sqlcmd},
    {"SQLPLUS", MarkKind::Anywhere, Sqlplus},
    {"OPENSSL", MarkKind::Anywhere, Openssl},
    {"IPMITOOL", MarkKind::Anywhere, Ipmitool},
    {"SNMP", MarkKind::Anywhere, Snmp},
    {"FREERDP", MarkKind::Anywhere, Freerdp},
    {"RDESKTOP", MarkKind::Anywhere, Rdesktop},
    {"PSEXEC", MarkKind::Anywhere, Psexec},
    {"MOSQUITTO", MarkKind::Anywhere, Mosquitto},
    {"USERADD", MarkKind::Anywhere, UserTool},
    {"USERMOD", MarkKind::Anywhere, UserTool},
    {"KINIT", MarkKind::Anywhere, Kinit},
    {"NMCLI", MarkKind::Anywhere, Nmcli},
    {"RABBITMQCTL", MarkKind::Anywhere, Rabbitmq},
    {"AWS", MarkKind::Word, Aws},
    {"EYJ", MarkKind::Anywhere, Jwt},
    {"GHP_", MarkKind::Anywhere, GitHub},
    {"GHO_", MarkKind::Anywhere, GitHub},
    {"GHU_", MarkKind::Anywhere, GitHub},
    {"GHS_", MarkKind::Anywhere, GitHub},
    {"GHR_", MarkKind::Anywhere, GitHub},
    {"GITHUB_PAT_", MarkKind::Anywhere, GitHub},
    {"GL", MarkKind::Start, GitLab},
    {"GR1348941", MarkKind::Anywhere, GitLab},
    {"XOX", MarkKind::Anywhere, Xox},
    {"AKIA", MarkKind::Anywhere, AwsKeyId},
    {"ASIA", MarkKind::Anywhere, AwsKeyId},
    {"AIZA", MarkKind::Anywhere, GoogleKey},
    {"SK_", MarkKind::Start, StripeKey},
    {"RK_", MarkKind::Start, StripeKey},
    {"SG.", MarkKind::Start, SendGrid},
    {"NPM_", MarkKind::Start, Npm},
    {"HF_", MarkKind::Start, HuggingFace},
    {"SK-", MarkKind::Start, OpenAi},
    {"EAP", MarkKind::Word, Eap},
};

template <typename Unit>
unsigned unitAt(const Unit* p, int n, int at)
{
    return at >= 0 && at < n ? unsigned(p[at]) : 0u;
}

template <typename Unit>
bool letterOrDigitAt(const Unit* p, int n, int at)
{
    return isAlnum(unitAt(p, n, at));
}

template <typename Unit>
bool wordBoundaryAt(const Unit* p, int n, int at)
{
    if (at >= n)
        return true;
    const unsigned c = unitAt(p, n, at);
    return !isAlpha(c) || (isUpper(c) && isLower(unitAt(p, n, at - 1)));
}

template <typename Unit>
bool wordEndsAt(const Unit* p, int n, int at)
{
    if (at < n && capital(unitAt(p, n, at)) == 'S' && wordBoundaryAt(p, n, at + 1))
        return true;
    return wordBoundaryAt(p, n, at);
}

// Base64 credentials rather than a word ("Basic disk"): seven characters or more, a capital, a
// digit, "+", "/" or a closing "=" after the first letter.
template <typename Unit>
bool basicCredentialsAt(const Unit* p, int n, int at)
{
    int i = at;
    while (i < n && isBlank(unitAt(p, n, i)))
        ++i;
    if (i == at || i >= n || !isAlpha(unitAt(p, n, i)))
        return false;
    const int first = i++;
    bool looksEncoded = false;
    for (; i < n; ++i) {
        const unsigned c = unitAt(p, n, i);
        if (isUpper(c) || isDigit(c) || c == '+' || c == '/')
            looksEncoded = true;
        else if (!isLower(c))
            break;
    }
    if (unitAt(p, n, i) == '=')
        looksEncoded = true;
    return looksEncoded && i - first >= 7;
}

template <typename Unit>
bool markAt(const Unit* p, int n, int at, const Mark& mark)
{
    int i = at;
    for (const char* w = mark.word; *w; ++w) {
        if (*w == ' ') {
            if (!isBlank(unitAt(p, n, i)))
                return false;
            while (isBlank(unitAt(p, n, i)))
                ++i;
        } else if (capital(unitAt(p, n, i)) == unsigned(static_cast<unsigned char>(*w)) && i < n) {
            ++i;
        } else {
            return false;
        }
    }
    switch (mark.kind) {
    case MarkKind::Anywhere:
        return true;
    case MarkKind::Start:
        return !letterOrDigitAt(p, n, at - 1);
    case MarkKind::WordStart:
        return !isAlpha(unitAt(p, n, at - 1)) || (isLower(unitAt(p, n, at - 1)) && isUpper(unitAt(p, n, at)));
    case MarkKind::WordEnd:
        return wordEndsAt(p, n, i);
    case MarkKind::Word:
        return !letterOrDigitAt(p, n, at - 1) && !letterOrDigitAt(p, n, i);
    case MarkKind::BasicScheme:
        return basicCredentialsAt(p, n, i);
    }
    return false;
}

// Letters by number (1 to 26 for A to Z in either case, 0 for anything else), for each letter
// the letters that follow it at the start of a mark (most letters of a line end the look there),
// and for each such pair the marks that start with it. Other bytes a line is looked at for:
// "@", ":", "%", "=", "7", "*", and the line feed that ends it.
constexpr int kMarkCount = int(sizeof kMarks / sizeof kMarks[0]);
static_assert(kMarkCount < 256, "a mark's number is a byte");

struct MarkStarts {
    uint8_t letter[256] = {};
    bool special[256] = {};
    uint32_t second[27] = {};
    // For each pair, the letters that follow it in a mark; bit 0: a mark whose third character is
    // no letter (or that has none), which any third character may start.
    uint32_t third[27][27] = {};
    // The numbers of the marks that start with a pair of letters.
    std::vector<uint8_t> marks[27][27];
    MarkStarts()
    {
        for (unsigned c = 'A'; c <= 'Z'; ++c)
            letter[c] = letter[c | 0x20u] = uint8_t(c - 'A' + 1);
        for (unsigned char c : {'@', ':', '%', '=', '7', '*', '\n'})
            special[c] = true;
        for (int m = 0; m < kMarkCount; ++m) {
            const unsigned a = letter[uint8_t(kMarks[m].word[0])];
            const unsigned b = letter[uint8_t(kMarks[m].word[1])];
            second[a] |= 1u << b;
            third[a][b] |= 1u << (kMarks[m].word[1] ? letter[uint8_t(kMarks[m].word[2])] : 0);
            marks[a][b].push_back(uint8_t(m));
        }
    }
    unsigned of(unsigned c) const { return c < 256 ? letter[c] : 0; }
    bool isSpecial(unsigned c) const { return c < 256 && special[c]; }
};

// The shape of a line as a whole, for files whose lines are bare fields: .pgpass
// ("host:port:db:user:password"), postfix's sasl_passwd ("[host]:port user:password") and PPP's
// chap-secrets ("client server secret addresses").
struct LineShape {
    int fields = 0;
    bool inField = false;
    int colonsInField = 0;     // of the current field
    int firstFieldColons = 0;
    bool secondPartNumeric = true; // of the first field: between its first and second colon
    int secondPartLength = 0;
    bool firstPartHost = false;    // of the first field, before its first colon: a letter, "." or "*"
    bool firstFieldHost = false;   // "[host]" or a name with a dot
    bool secondFieldColon = false;
    bool starField = false;        // a field that is "*"
    unsigned fieldFirst = 0;
    int fieldLength = 0;

    void add(unsigned c)
    {
        if (isBlank(c)) {
            endField();
            return;
        }
        if (!inField) {
            inField = true;
            ++fields;
            colonsInField = 0;
            fieldFirst = c;
            fieldLength = 0;
        }
        ++fieldLength;
        if (c == ':')
            ++colonsInField;
        if (fields == 1) {
            if (c == '[' || c == '.')
                firstFieldHost = true;
            if (colonsInField == 0 && (isAlpha(c) || c == '.' || c == '*'))
                firstPartHost = true;
            if (colonsInField == 1 && c != ':') {
                ++secondPartLength;
                secondPartNumeric = secondPartNumeric && (isDigit(c) || c == '*');
            }
        }
    }
    void endField()
    {
        if (!inField)
            return;
        inField = false;
        if (fields == 1)
            firstFieldColons = colonsInField;
        if (fields == 2 && colonsInField > 0)
            secondFieldColon = true;
        if (fieldLength == 1 && fieldFirst == '*')
            starField = true;
    }
};

// The triggers of a line; with `lineEnd`, the line is the text up to its first line feed, and
// its length goes there.
template <typename Unit>
Triggers triggersOf(const Unit* p, int n, int* lineEnd = nullptr)
{
    static const MarkStarts starts;
    Triggers found;
    bool at = false;
    bool scheme = false;
    bool escaped = false; // a "%xx" that may spell a name
    bool assigned = false;
    bool colon = false;
    bool star = false;
    for (int i = 0; i < n; ++i) {
        const unsigned c = unsigned(p[i]);
        const unsigned first = starts.of(c);
        if (first != 0) {
            // A letter: the look goes on where it and the next start a mark.
            const unsigned second = i + 1 < n ? starts.of(unsigned(p[i + 1])) : 0;
            if (!(starts.second[first] >> second & 1u))
                continue;
            const uint32_t thirds = starts.third[first][second];
            if (!(thirds & 1u) && !(thirds >> (i + 2 < n ? starts.of(unsigned(p[i + 2])) : 0) & 1u))
                continue;
            for (const uint8_t m : starts.marks[first][second]) {
                const Mark& mark = kMarks[m];
                if (!found.test(mark.trigger) && markAt(p, n, i, mark))
                    found.set(mark.trigger);
            }
        } else {
            if (!starts.isSpecial(c))
                continue;
            if (c == '@') {
                at = true;
            } else if (c == ':') {
                colon = true;
                if (unitAt(p, n, i + 1) == '/' && unitAt(p, n, i + 2) == '/')
                    scheme = true;
                else if (isDigit(unitAt(p, n, i - 1)) && unitAt(p, n, i + 1) == 'A' && unitAt(p, n, i + 2) == 'A')
                    found.set(TelegramBot); // a bot's token: "123456789:AA..."
            } else if (c == '%') {
                escaped = escaped || (isHexDigit(unitAt(p, n, i + 1)) && isHexDigit(unitAt(p, n, i + 2)));
            } else if (c == '=') {
                assigned = true;
            } else if (c == '7') {
                if (capital(unitAt(p, n, i + 1)) == 'Z')
                    found.set(SevenZip); // 7z's "-px"
            } else if (c == '*') {
                star = true;
            } else if (lineEnd) {
                n = i; // the line feed: nothing of the next line was looked at as this line's
                break;
            }
        }
    }
    if (at && scheme)
        found.set(Url);
    if (escaped && assigned)
        found.set(EscapedName);
    // The lines of files of bare fields hold a colon (.pgpass, sasl_passwd) or a field "*"
    // (chap-secrets); without "*", a third field already rules them out.
    if (colon || star) {
        LineShape shape;
        int i = 0;
        for (; i < n && (star || shape.fields <= 2); ++i)
            shape.add(unsigned(p[i]));
        shape.endField();
        if (shape.fields == 1 && shape.firstFieldColons >= 4 && shape.firstPartHost && shape.secondPartNumeric &&
            shape.secondPartLength > 0)
            found.set(PgpassLine);
        if (shape.fields == 2 && i == n && shape.firstFieldHost && shape.secondFieldColon)
            found.set(SaslLine);
        if (shape.fields >= 3 && shape.starField)
            found.set(ChapLine);
    }
    if (lineEnd)
        *lineEnd = n;
    return found;
}

} // namespace

Triggers triggersIn(const char* text, int size)
{
    return triggersOf(reinterpret_cast<const unsigned char*>(text), size);
}

Triggers triggersIn(const ushort* text, int size)
{
    return triggersOf(text, size);
}

Triggers lineTriggersIn(const char* text, int size, int* length)
{
    return triggersOf(reinterpret_cast<const unsigned char*>(text), size, length);
}

Triggers lineTriggersIn(const ushort* text, int size, int* length)
{
    return triggersOf(text, size, length);
}

namespace {

// ---- Keys ---------------------------------------------------------------------------------

// "-----BEGIN ... PRIVATE KEY-----" (or "... PRIVATE KEY BLOCK-----") at `at` of `kind` ("BEGIN",
// "END"); where it ends, or -1.
int keyMarkerEnd(const Line& l, int at, const char* kind)
{
    if (!l.holdsAt(at, "-----", false) || !l.holdsAt(at + 5, kind, false) || l[at + 5 + int(strlen(kind))] != ' ')
        return -1;
    const int from = at + 6 + int(strlen(kind));
    const int end = runEnd(l, from, [](unsigned c) { return isUpper(c) || isDigit(c) || c == ' '; });
    if (!l.holdsAt(end, "-----", false))
        return -1;
    for (const char* tail : {"PRIVATE KEY", "PRIVATE KEY BLOCK"}) {
        const int length = int(strlen(tail));
        if (end - from >= length && l.holdsAt(end - length, tail, false))
            return end + 5;
    }
    return -1;
}

// The first key marker of `kind` at or after `from`: where it starts (and ends, in `end`), or -1.
int findKeyMarker(const Line& l, int from, const char* kind, int* end)
{
    for (int at = l.find("-----", from, false); at >= 0; at = l.find("-----", at + 5, false)) {
        const int e = keyMarkerEnd(l, at, kind);
        if (e >= 0) {
            *end = e;
            return at;
        }
    }
    return -1;
}

// A line of a key's body: Base64, or a header ("Proc-Type: 4,ENCRYPTED", "Version: ...").
bool isKeyBody(const Line& l)
{
    const int n = l.size();
    const int first = l.skipBlanks(0);
    const int body = runEnd(l, first, [](unsigned c) { return isBase64(c) || c == '='; });
    if (l.skipBlanks(body) == n)
        return true;
    if (!isAlpha(l[0]))
        return false;
    const int name = runEnd(l, 1, isWordOrDash);
    return l[name] == ':' && l[name + 1] == ' ';
}

void maskWholeLine(Line& l)
{
    l.mask(l.skipBlanks(0), l.trimmedEnd(0, l.size()));
}

// A PuTTY key file's private part: "Private-Lines: N" and N lines of Base64 after it. A line
// that is no Base64 ends it early; the count is bounded by the largest key the format holds.
bool maskPuttyPrivateLines(Line& l)
{
    constexpr int kMostLines = 1024;
    const int first = l.skipBlanks(0);
    if (l.state.privateLines > 0) {
        const int body = runEnd(l, first, isBase64);
        const int end = runEnd(l, body, [](unsigned c) { return c == '='; });
        if (body > first && l.skipBlanks(end) == l.size()) {
            --l.state.privateLines;
            maskWholeLine(l);
            return true;
        }
        l.state.privateLines = 0;
    }
    if (l.holdsAt(first, "Private-Lines:", false)) {
        const int digits = l.skipBlanks(first + 14);
        const int end = runEnd(l, digits, isDigit);
        if (end > digits && end - digits <= 9 && l.skipBlanks(end) == l.size())
            l.state.privateLines = std::min(bytes(l, {digits, end}).toInt(), kMostLines);
    }
    return false;
}

// The body of a private key block, also one that began in an earlier line or text, and the private
// lines of a PuTTY key. A line that is all key body needs no other rule.
void scanPrivateKeys(Line& l, const Rule&)
{
    if (maskPuttyPrivateLines(l)) {
        l.finished = true;
        return;
    }
    int from = 0;
    if (l.state.inPrivateKey) {
        int endOfEnd = 0;
        const int end = findKeyMarker(l, 0, "END", &endOfEnd);
        if (end >= 0) {
            l.mask(l.skipBlanks(0), l.trimmedEnd(0, end));
            l.state.inPrivateKey = false;
            from = endOfEnd;
        } else if (isKeyBody(l)) {
            maskWholeLine(l);
            l.finished = true;
            return;
        } else {
            l.state.inPrivateKey = false;
        }
    }
    while (from < l.size()) {
        int beginEnd = 0;
        if (findKeyMarker(l, from, "BEGIN", &beginEnd) < 0)
            break;
        const int body = l.skipBlanks(beginEnd);
        int endOfEnd = 0;
        const int end = findKeyMarker(l, beginEnd, "END", &endOfEnd);
        if (end < 0) {
            l.mask(body, l.trimmedEnd(body, l.size()));
            l.state.inPrivateKey = true;
            break;
        }
        l.mask(body, l.trimmedEnd(body, end));
        from = endOfEnd;
    }
}

// ---- HTTP credentials ---------------------------------------------------------------------

// "Authorization: Digest username=..." and the like: the scheme stays readable, the rest of the
// value (up to the quote that opened the header, else the end of the line) goes, and no other rule
// masks within it.
void scanAuthorization(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int at = l.find("authorization", from);
        if (at < 0)
            return;
        from = at + 13;
        if (isWord(l[at - 1]))
            continue;
        const int start = l.holdsAt(at - 6, "proxy-") && !isWord(l[at - 7]) ? at - 6 : at;
        const int separator = l.skipBlanks(at + 13);
        if (l[separator] != ':' && l[separator] != '=')
            continue;
        const int valueStart = l.skipBlanks(separator + 1);
        int end = l.size();
        bool closed = false;
        if (start > 0 && isQuote(l[start - 1])) {
            const int close = l.next(char(l[start - 1]), valueStart);
            if (close >= 0) {
                end = close;
                closed = true;
            }
        }
        end = l.trimmedEnd(valueStart, end);
        const int scheme = runEnd(l, valueStart, [](unsigned c) { return isAlnum(c) || c == '-'; });
        int credentials = valueStart;
        if (scheme > valueStart && scheme < end && isBlank(l[scheme]))
            credentials = l.skipBlanks(scheme);
        l.maskClaimed(credentials, end);
        l.claim(start, end);
        if (!closed)
            return; // the rest of the line is its value
        from = std::max(from, end);
    }
}

// "Bearer x" wherever it stands, x a token as HTTP writes it (letters, digits, "-._~+/", "=" at
// its end): "token_type=bearer expires_in=3600" holds none.
void scanBearer(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int at = l.find("bearer", from);
        if (at < 0)
            return;
        from = at + 6;
        if (isWord(l[at - 1]) || !isBlank(l[at + 6]))
            continue;
        const int start = l.skipBlanks(at + 6);
        const int token = runEnd(l, start, [](unsigned c) { return isAlnum(c) || inSet("._~+/-", c); });
        const int end = runEnd(l, token, [](unsigned c) { return c == '='; });
        from = std::max(from, end);
        if (!isAlnum(l[end]) && !inSet("._~+/-", l[end]))
            l.mask(start, end);
    }
}

// "Basic x" where x looks like Base64 credentials rather than a word ("Basic disk").
void scanBasic(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int at = l.find("basic", from);
        if (at < 0)
            return;
        from = at + 5;
        if (isWord(l[at - 1]) || !isBlank(l[at + 5]))
            continue;
        const int start = l.skipBlanks(at + 5);
        if (!isAlpha(l[start]))
            continue;
        const int end = runEnd(l, start + 1, isBase64);
        bool encoded = l[end] == '=';
        for (int i = start + 1; i < end && !encoded; ++i)
            encoded = isDigit(l[i]) || isUpper(l[i]) || l[i] == '+' || l[i] == '/';
        if (!encoded || end - start < 7)
            continue;
        l.mask(start, runEnd(l, end, [](unsigned c) { return c == '='; }));
        from = std::max(from, end);
    }
}

// ---- URLs ---------------------------------------------------------------------------------

bool endsUrlUser(unsigned c)
{
    return c == Line::kEnd || isSpace(c) || inSet(":/@\"'<>", c);
}

bool endsUrlPassword(unsigned c)
{
    return c == Line::kEnd || isSpace(c) || inSet("\"'<>", c);
}

// The password of "scheme://user:password@host" runs to the last "@" of the address, as a
// password may hold "/", ":" or "@"; user information without a password is masked when it looks
// like a token, not a name ("ssh://git@host" stays).
void scanUrls(Line& l, const Rule&)
{
    // The address that holds the last search's password: where it ends and its last "@".
    int seenFrom = -1;
    int addressEnd = -1;
    int lastAt = -1;
    for (int from = 0;;) {
        const int at = l.find("://", from, false);
        if (at < 0)
            return;
        from = at + 3;
        int scheme = runStart(l, at, [](unsigned c) { return isAlnum(c) || c == '+' || c == '.' || c == '-'; });
        while (scheme < at && !isAlpha(l[scheme]))
            ++scheme;
        if (scheme == at)
            continue;
        const int user = at + 3;
        const int userEnd = runEnd(l, user, [](unsigned c) { return !endsUrlUser(c); });
        if (l[userEnd] == ':') {
            const int password = userEnd + 1;
            if (!(seenFrom >= 0 && password >= seenFrom && password <= addressEnd)) {
                seenFrom = password;
                addressEnd = runEnd(l, password, [](unsigned c) { return !endsUrlPassword(c); });
                lastAt = -1;
                for (int i = addressEnd - 1; i >= password; --i) {
                    if (l[i] == '@') {
                        lastAt = i;
                        break;
                    }
                }
            }
            if (lastAt >= password) {
                l.mask(password, lastAt);
                from = std::max(from, lastAt + 1);
            }
        } else if (l[userEnd] == '@' && userEnd > user && userLooksLikeToken(l, {user, userEnd})) {
            l.mask(user, userEnd);
        }
    }
}

// The value of a name that holds "proxy" ("http_proxy=", "HTTPS_PROXY: ", "--proxy "), an address
// without a scheme: "user:password@host:port" (with a scheme, the URL's rule above masks it).
void scanProxyAddresses(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int at = l.find("proxy", from);
        if (at < 0)
            return;
        from = at + 5;
        int i = runEnd(l, at + 5, isWordDotOrDash);
        if (isQuote(l[i]))
            ++i;
        const int separator = l.skipBlanks(i);
        if (l[separator] == '=' || l[separator] == ':')
            i = l.skipBlanks(separator + 1);
        else if (separator > i)
            i = separator;
        else
            continue;
        if (isQuote(l[i]))
            ++i;
        int end = runEnd(l, i, [](unsigned c) { return !isSpace(c) && !isQuote(c); });
        from = std::max(from, end);
        // A list's or a statement's end after it.
        while (end > i && inSet(";,)]}", l[end - 1]))
            --end;
        int start = 0;
        int stop = 0;
        if (addressPasswordSpan(l.data() + i, end - i, &start, &stop))
            l.mask(i + start, i + stop);
    }
}

// A query parameter that signs the URL it stands in: Azure's "sig=" of a shared access signature,
// "signature=", "X-Amz-Signature=", "X-Goog-Signature=".
void scanUrlSignatures(Line& l, const Rule&)
{
    const auto startsParameter = [&](int at) { return l[at - 1] == '?' || l[at - 1] == '&'; };
    for (int from = 0;;) {
        const int at = l.find("sig", from);
        if (at < 0)
            return;
        from = at + 3;
        int equals = -1;
        if (l[at + 3] == '=' && startsParameter(at))
            equals = at + 3;
        else if (l.holdsAt(at, "signature=") && (startsParameter(at) || (l.holdsAt(at - 6, "x-amz-") && startsParameter(at - 6)) ||
                                                 (l.holdsAt(at - 7, "x-goog-") && startsParameter(at - 7))))
            equals = at + 9;
        if (equals < 0)
            continue;
        const int end = runEnd(l, equals + 1, [](unsigned c) { return !isSpace(c) && !inSet("&#\"'<>", c); });
        l.mask(equals + 1, end);
        from = std::max(from, end);
    }
}

// Addresses whose path holds their secret: Slack's webhooks "hooks.slack.com/services/T/B/x",
// Discord's "discord.com/api/webhooks/id/x", SoftLayer's API "api.softlayer.com/soap/v3/x/...".
struct SecretPath {
    const char* host;  // what stands before the secret part
    bool afterFirstSegment; // the secret is what follows the first segment after `host`
    bool oneSegment;  // the secret is one segment; else all of the path
};

void scanSecretPath(Line& l, const Rule& rule)
{
    const SecretPath& path = *static_cast<const SecretPath*>(rule.layout);
    const int hostLength = int(strlen(path.host));
    for (int from = 0;;) {
        const int at = l.find(path.host, from);
        if (at < 0)
            return;
        from = at + hostLength;
        int start = at + hostLength;
        const auto inPath = [](unsigned c) { return !isSpace(c) && !inSet("?#\"'<>", c); };
        const auto inSegment = [&](unsigned c) { return inPath(c) && c != '/'; };
        if (path.afterFirstSegment) {
            const int slash = runEnd(l, start, inSegment);
            if (l[slash] != '/' || slash == start)
                continue;
            start = slash + 1;
        }
        const int end = path.oneSegment ? runEnd(l, start, inSegment) : runEnd(l, start, inPath);
        l.mask(start, end);
        from = std::max(from, end);
    }
}

// A Telegram bot's token, "123456789:AA" and 33 more: in its API's path ("/bot123456:x/sendMessage",
// where older tokens need not start with "AA") or wherever it stands.
void scanTelegramBot(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int colon = l.next(':', from);
        if (colon < 0)
            return;
        from = colon + 1;
        // The bot's number: five digits or more, ten at most for a token alone.
        int digits = colon;
        while (digits > 0 && colon - digits <= 12 && isDigit(l[digits - 1]))
            --digits;
        if (colon - digits < 5 || colon - digits > 12)
            continue;
        const bool inPath = l.holdsAt(digits - 4, "/bot", false);
        if (!inPath && (colon - digits < 8 || colon - digits > 10 || isWordOrDash(l[digits - 1]) || !l.holdsAt(colon + 1, "AA", false)))
            continue;
        const int end = runEnd(l, colon + 1, isWordOrDash);
        if (end - (colon + 1) < 30)
            continue;
        l.mask(digits, end);
        from = end;
    }
}

// ---- Tokens that say what they are -------------------------------------------------------

struct TokenFormat {
    const char* prefixes[16];
    bool (*body)(unsigned c);
    int shortest; // of the body
    bool mixed;   // the body holds letters and digits
};

bool isAlnumOnly(unsigned c)
{
    return isAlnum(c);
}

// A token: a prefix that no word character or dash comes before, and a body.
void scanToken(Line& l, const Rule& rule)
{
    const TokenFormat& format = *static_cast<const TokenFormat*>(rule.layout);
    for (const char* prefix : format.prefixes) {
        if (!prefix)
            break;
        const int length = int(strlen(prefix));
        for (int from = 0;;) {
            const int at = l.find(prefix, from, false);
            if (at < 0)
                break;
            from = at + length;
            if (isWordOrDash(l[at - 1]))
                continue;
            const int end = runEnd(l, at + length, format.body);
            from = std::max(from, end);
            if (end - (at + length) < format.shortest)
                continue;
            if (format.mixed && !looksRandom(l, {at + length, end}) && end - (at + length) < 32)
                continue;
            l.mask(at, end);
        }
    }
}

// A JSON web token: "eyJ" and its header, then two to four parts after dots.
void scanJwt(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int at = l.find("eyJ", from, false);
        if (at < 0)
            return;
        from = at + 3;
        if (isWordOrDash(l[at - 1]))
            continue;
        int end = runEnd(l, at + 3, isWordOrDash);
        from = end;
        if (end - (at + 3) < 5)
            continue;
        int parts = 0;
        while (parts < 4 && l[end] == '.') {
            end = runEnd(l, end + 1, isWordOrDash);
            ++parts;
        }
        from = end;
        if (parts >= 2)
            l.mask(at, end);
    }
}

// Braintree's access tokens: "access_token$production$" (or another environment), the merchant's
// id of sixteen letters and digits, "$" and 32 hexadecimal digits.
void scanBraintree(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int at = l.find("access_token$", from, false);
        if (at < 0)
            return;
        from = at + 13;
        const int environment = runEnd(l, at + 13, isLower);
        if (environment == at + 13 || l[environment] != '$')
            continue;
        const int id = runEnd(l, environment + 1, isAlnum);
        if (id - (environment + 1) != 16 || l[id] != '$')
            continue;
        const int key = runEnd(l, id + 1, isHexDigit);
        if (key - (id + 1) != 32 || isWord(l[key]))
            continue;
        l.mask(at, key);
        from = key;
    }
}

// SendGrid's keys: "SG." and two parts of sixteen characters or more.
void scanSendGrid(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int at = l.find("SG.", from, false);
        if (at < 0)
            return;
        from = at + 3;
        if (isWordOrDash(l[at - 1]))
            continue;
        const int first = runEnd(l, at + 3, isWordOrDash);
        from = first;
        if (first - (at + 3) < 16 || l[first] != '.')
            continue;
        const int second = runEnd(l, first + 1, isWordOrDash);
        from = second;
        if (second - (first + 1) >= 16)
            l.mask(at, second);
    }
}

// An AWS access key id, and the secret key of 40 characters written beside it (after it, or
// before it, with up to sixteen separators between).
void scanAwsKeys(Line& l, const Rule&)
{
    const auto isSeparator = [](unsigned c) { return inSet(" \t,;:|=\"'", c); };
    NextWord akia("AKIA", false);
    NextWord asia("ASIA", false);
    for (int from = 0;;) {
        bool temporary;
        const int at = nearer(l, from, akia, asia, &temporary);
        if (at < 0)
            return;
        from = at + 4;
        if (isAlnum(l[at - 1]))
            continue;
        const int id = runEnd(l, at + 4, [](unsigned c) { return isUpper(c) || isDigit(c); });
        if (id - (at + 4) != 16 || isAlnum(l[id]))
            continue;
        l.mask(at, id);
        from = id;
        const int after = runEnd(l, id, isSeparator);
        if (after > id && after - id <= 16) {
            const int key = runEnd(l, after, isBase64);
            if (key - after == 40 && !isBase64(l[key]) && l[key] != '=') {
                l.mask(after, key);
                from = key;
            }
        }
        const int before = runStart(l, at, isSeparator);
        if (before < at && at - before <= 16) {
            const int key = runStart(l, before, isBase64);
            if (before - key == 40 && !isBase64(l[key - 1]) && l[key - 1] != '=')
                l.mask(key, before);
        }
    }
}

// ---- Tools' command lines -----------------------------------------------------------------

// How a tool is named on a line: a word of its own (a path before it allowed), or the start of
// one ("mysql" for "mysqldump").
enum class ToolName { Word, Prefix, RegistryLogin, AzLogin };

struct ToolOption {
    const char* tools[6];
    ToolName naming;
    const char* options[3]; // each with its dash ("-p"), or a word ("password"), or "/p:"
    enum { Glued, Apart, Either } attach;
    const char* harmless; // a value that is no secret ("public"), or null
};

bool inToolWord(unsigned c)
{
    return isWord(c) || c == '-' || c == '.';
}

// Where the first tool of the row ends on the line; -1 when none stands there.
int toolEnd(const Line& l, const ToolOption& row)
{
    int best = -1;
    int bestStart = l.size();
    for (const char* tool : row.tools) {
        if (!tool)
            break;
        const int length = int(strlen(tool));
        for (int at = l.find(tool, 0); at >= 0 && at < bestStart; at = l.find(tool, at + 1)) {
            if (isWordOrDash(l[at - 1]) || (row.naming != ToolName::Prefix && l[at - 1] == '.'))
                continue;
            int end = at + length;
            if (row.naming == ToolName::Prefix)
                end = runEnd(l, end, isWordOrDash);
            else if (inToolWord(l[end]))
                continue;
            if (row.naming == ToolName::RegistryLogin || row.naming == ToolName::AzLogin) {
                // "docker [--option[=value]]... login", "az login".
                int i = end;
                bool login = false;
                for (;;) {
                    const int word = l.skipBlanks(i);
                    if (word == i)
                        break;
                    if (row.naming == ToolName::RegistryLogin && l[word] == '-') {
                        i = runEnd(l, word, [](unsigned c) { return !isSpace(c); });
                        continue;
                    }
                    login = wordAt(l, word, "login", inToolWord, false);
                    i = word + 5;
                    break;
                }
                if (!login) {
                    // The next search starts after the options read: none of them is a tool.
                    at = std::max(at, i - 1);
                    continue;
                }
                end = i;
            }
            best = end;
            bestStart = at;
            break;
        }
    }
    return best;
}

// "-p x", "-px", "/p:x" after the tool, anywhere in the rest of the line.
void scanToolOption(Line& l, const Rule& rule)
{
    const ToolOption& row = *static_cast<const ToolOption*>(rule.layout);
    const int tool = toolEnd(l, row);
    if (tool < 0)
        return;
    for (const char* option : row.options) {
        if (!option)
            break;
        const int length = int(strlen(option));
        for (int from = tool;;) {
            const int at = l.find(option, from, false);
            if (at < 0)
                break;
            from = at + length;
            if (isWordOrDash(l[at - 1]))
                continue;
            int value = at + length;
            if (row.attach == ToolOption::Apart && !isBlank(l[value]))
                continue;
            if (row.attach != ToolOption::Glued)
                value = l.skipBlanks(value);
            else if (isBlank(l[value]))
                continue;
            Span span;
            if (!shellValueAt(l, value, &span, "-"))
                continue;
            from = std::max(from, span.end);
            if (row.harmless && bytes(l, span) == row.harmless)
                continue;
            l.mask(span.start, span.end);
        }
    }
}

// A word of a command as a shell splits it: quotes within it hold blanks.
bool endsCommand(unsigned c)
{
    return c == ';' || c == '|' || c == '&';
}

// The words of the command that goes on at `from`, up to ";", "|", "&" or the line's end.
std::vector<Span> commandWords(Line& l, int from)
{
    std::vector<Span> words;
    const int n = l.size();
    for (int i = l.skipBlanks(from); i < n && !endsCommand(l[i]); i = l.skipBlanks(i)) {
        const int start = i;
        while (i < n && !isBlank(l[i]) && !endsCommand(l[i])) {
            const unsigned c = l[i++];
            if (isQuote(c)) {
                const int close = l.next(char(c), i);
                i = close < 0 ? n : close + 1;
            }
        }
        words.push_back({start, i});
    }
    return words;
}

// A word in quotes as a whole keeps them.
Span unquoted(const Line& l, Span word)
{
    if (word.end - word.start >= 2 && isQuote(l[word.start]) && l[word.end - 1] == l[word.start])
        return {word.start + 1, word.end - 1};
    return word;
}

void maskWord(Line& l, Span word)
{
    const Span value = unquoted(l, word);
    l.mask(value.start, value.end);
}

bool wordIs(const Line& l, Span word, const char* text)
{
    return word.end - word.start == int(strlen(text)) && l.holdsAt(word.start, text, false);
}

// The words of a command that are no options.
std::vector<Span> operands(const Line& l, const std::vector<Span>& words)
{
    std::vector<Span> out;
    for (const Span& word : words) {
        if (l[word.start] != '-')
            out.push_back(word);
    }
    return out;
}

// "htpasswd -b [file] user x": its last operand; "-n" writes no file.
void maskHtpasswd(Line& l, const std::vector<Span>& words)
{
    bool batch = false;
    bool noFile = false;
    std::vector<Span> ops;
    for (size_t i = 0; i < words.size(); ++i) {
        const Span w = words[i];
        if (w.end - w.start < 2 || l[w.start] != '-') {
            ops.push_back(w);
            continue;
        }
        const QByteArray flags = bytes(l, w);
        batch = batch || flags.contains('b');
        noFile = noFile || flags.contains('n');
        // "-C cost" and "-r rounds" take the next word.
        if (flags.contains('C') || flags.contains('r'))
            ++i;
    }
    const size_t password = noFile ? 1 : 2;
    if (batch && ops.size() > password)
        maskWord(l, ops[password]);
}

// "net user name x [/option]": the second operand, unless it is "*" (which asks for it).
void maskNetUser(Line& l, const std::vector<Span>& words)
{
    int count = 0;
    for (const Span& word : words) {
        if (l[word.start] == '/' || ++count < 2)
            continue;
        if (!wordIs(l, word, "*"))
            maskWord(l, word);
        return;
    }
}

// "sqlplus [options] user/x@db": the password of its first operand, up to the "@" (quoted, within
// its quotes). "/" alone logs in by the system's account, "user@db" asks.
void maskSqlplusLogon(Line& l, const std::vector<Span>& words)
{
    for (size_t i = 0; i < words.size(); ++i) {
        const Span word = words[i];
        if (l[word.start] == '-') {
            // -M(ARKUP), -R(ESTRICT) and -C(OMPATIBILITY) take the next word.
            if (word.end - word.start > 1 && inSet("MRC", capital(l[word.start + 1])))
                ++i;
            continue;
        }
        const Span logon = unquoted(l, word);
        int slash = logon.start;
        while (slash < logon.end && l[slash] != '/' && l[slash] != '@')
            ++slash;
        if (slash == logon.start || slash == logon.end || l[slash] != '/')
            return;
        const int start = slash + 1;
        if (start < logon.end && l[start] == '"') {
            const int close = l.next('"', start + 1);
            l.mask(start + 1, close < 0 || close > logon.end ? logon.end : close);
            return;
        }
        int end = start;
        while (end < logon.end && l[end] != '@')
            ++end;
        l.mask(start, end);
        return;
    }
}

// "wpa_passphrase ssid x": its second operand.
void maskWpaPassphrase(Line& l, const std::vector<Span>& words)
{
    const std::vector<Span> ops = operands(l, words);
    if (ops.size() >= 2)
        maskWord(l, ops[1]);
}

// "rabbitmqctl add_user|change_password|authenticate_user user x".
void maskRabbitmqUser(Line& l, const std::vector<Span>& words)
{
    const std::vector<Span> ops = operands(l, words);
    for (size_t i = 0; i + 2 < ops.size(); ++i) {
        if (wordIs(l, ops[i], "add_user") || wordIs(l, ops[i], "change_password") || wordIs(l, ops[i], "authenticate_user")) {
            maskWord(l, ops[i + 2]);
            return;
        }
    }
}

// Tools that take names and values as words of their own: "nmcli ... wifi-sec.psk x", "nmcli
// device wifi connect s password x", "aws configure set aws_secret_access_key x": the word after a
// name that holds a secret.
void maskNamedWords(Line& l, const std::vector<Span>& words)
{
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const Span name = words[i];
        if (l[name.start] == '-' || !secretName(l, name))
            continue;
        maskWord(l, words[i + 1]);
        ++i;
    }
}

struct CommandOperands {
    const char* tool; // a blank stands for one or more ("net user", "aws configure set")
    bool anyCase;
    void (*mask)(Line& l, const std::vector<Span>& words);
};

// Where `tool` ends at `at` (its blanks one or more); -1 when it does not stand there.
int spacedWordsEnd(const Line& l, int at, const char* tool, bool anyCase)
{
    int i = at;
    for (const char* t = tool; *t; ++t) {
        if (*t == ' ') {
            if (!isBlank(l[i]))
                return -1;
            i = l.skipBlanks(i);
        } else if (anyCase ? capital(l[i]) == capital(static_cast<unsigned char>(*t)) : l[i] == static_cast<unsigned char>(*t)) {
            ++i;
        } else {
            return -1;
        }
    }
    return i;
}

// Commands whose password is an operand: the words after the tool, each read once.
void scanCommandOperands(Line& l, const Rule& rule)
{
    const CommandOperands& command = *static_cast<const CommandOperands*>(rule.layout);
    const char* firstBlank = strchr(command.tool, ' ');
    const QByteArray firstWord = firstBlank ? QByteArray(command.tool, int(firstBlank - command.tool)) : QByteArray(command.tool);
    for (int from = 0; from < l.size();) {
        const int at = l.find(firstWord.constData(), from, command.anyCase);
        if (at < 0)
            return;
        from = at + firstWord.size();
        const int end = spacedWordsEnd(l, at, command.tool, command.anyCase);
        if (end < 0 || inToolWord(l[at - 1]) || inToolWord(l[end]))
            continue;
        const std::vector<Span> words = commandWords(l, end);
        command.mask(l, words);
        from = std::max(from, words.empty() ? end : words.back().end);
    }
}

// The password of "user%x" in a line about SMB: smbclient's "-U user%x", "--user=user%x", a
// variable SMB_CREDS=user%x. Only a word of its own counts, so a path's escape ("My%20Share") stays.
void scanSmbCredentials(Line& l, const Rule&)
{
    const int n = l.size();
    for (int i = 0; i < n; ++i) {
        if (i > 0 && !isSpace(l[i - 1]) && l[i - 1] != '=')
            continue;
        int j = i;
        if (l.holdsAt(j, "-U", false))
            j = l.skipBlanks(j + 2);
        else if (l.holdsAt(j, "--user", false) && l[j + 6] == '=')
            j += 7;
        else if (l.holdsAt(j, "--user", false) && isBlank(l[j + 6]))
            j = l.skipBlanks(j + 6);
        const unsigned quote = l[j];
        if (isQuote(quote)) {
            const int percent = runEnd(l, j + 1, [&](unsigned c) { return c != quote && !isSpace(c) && c != '%' ; });
            if (l[percent] != '%')
                continue;
            const int close = l.next(char(quote), percent + 1);
            if (close >= 0 && close - (percent + 1) <= 256) {
                l.mask(percent + 1, close);
                i = close;
            }
            continue;
        }
        const int user = runEnd(l, j, [](unsigned c) { return isWord(c) || c == '.' || c == '@' || c == '\\' || c == '-'; });
        if (user == j || l[user] != '%')
            continue;
        const int end = runEnd(l, user + 1, [](unsigned c) { return !isSpace(c) && !isQuote(c) && c != '%' ; });
        l.mask(user + 1, end);
        i = std::max(i, end - 1);
    }
}

// The password of curl's "-u user:x", also where only a name says curl (CURL_ARGS=--user u:x).
void scanCurlUser(Line& l, const Rule&)
{
    const int curl = l.find("curl", 0);
    if (curl < 0)
        return;
    for (int from = curl + 4;;) {
        const int at = l.next('-', from);
        if (at < 0)
            return;
        from = at + 1;
        if (isWordOrDash(l[at - 1]))
            continue;
        int value;
        if ((l[at + 1] == 'u' || l[at + 1] == 'U')) {
            value = l.skipBlanks(at + 2);
        } else {
            int name = at + 2;
            if (l[at + 1] != '-')
                continue;
            if (l.holdsAt(name, "proxy-", false))
                name += 6;
            if (!l.holdsAt(name, "user", false))
                continue;
            name += 4;
            if (l[name] == '=')
                value = name + 1;
            else if (isBlank(l[name]))
                value = l.skipBlanks(name);
            else
                continue;
        }
        const unsigned quote = l[value];
        if (isQuote(quote)) {
            const int colon = runEnd(l, value + 1, [&](unsigned c) { return c != quote && !isSpace(c) && c != ':' ; });
            const int close = l[colon] == ':' ? l.next(char(quote), colon + 1) : -1;
            if (close >= 0) {
                l.mask(colon + 1, close);
                from = close + 1;
            }
            continue;
        }
        const int colon = l.runEnd(value, [](unsigned c) { return !isSpace(c) && !isQuote(c) && c != ':'; });
        if (l[colon] != ':')
            continue;
        const int end = runEnd(l, colon + 1, [](unsigned c) { return !isSpace(c) ; });
        l.mask(colon + 1, end);
        from = std::max(from, end);
    }
}

// ---- Passwords read from standard input ---------------------------------------------------

// The program of a command's word, without its folder.
Span programOf(const Line& l, Span word)
{
    int start = word.end;
    while (start > word.start && l[start - 1] != '/')
        --start;
    return {start, word.end};
}

bool anyWordIs(const Line& l, const std::vector<Span>& words, size_t from, bool (*is)(const Line&, Span))
{
    for (size_t i = from; i < words.size(); ++i) {
        if (is(l, words[i]))
            return true;
    }
    return false;
}

bool isStdinOption(const Line& l, Span word)
{
    if (wordIs(l, word, "--stdin"))
        return true;
    // -S, -kS: sudo's "read the password from standard input".
    if (l[word.start] != '-' || word.end - word.start < 2)
        return false;
    bool s = false;
    for (int i = word.start + 1; i < word.end; ++i) {
        if (!isAlpha(l[i]))
            return false;
        s = s || l[i] == 'S';
    }
    return s;
}

bool isPasswordStdin(const Line& l, Span word)
{
    return wordIs(l, word, "--password-stdin");
}

bool isLogin(const Line& l, Span word)
{
    return wordIs(l, word, "login");
}

// "user:x": the password after the first colon.
void maskUserPassword(Line& l, Span pair)
{
    for (int i = pair.start; i < pair.end; ++i) {
        if (l[i] == ':') {
            l.mask(i + 1, pair.end);
            return;
        }
    }
}

bool isEchoOption(unsigned c)
{
    return c == 'n' || c == 'e' || c == 'E';
}

bool isPasswdStdin(const Line& l, Span word)
{
    return wordIs(l, word, "--stdin");
}

bool isRegistryTool(const Line& l, Span program)
{
    return wordIs(l, program, "docker") || wordIs(l, program, "podman") || wordIs(l, program, "nerdctl") ||
           wordIs(l, program, "buildah");
}

// What a command reads from its standard input as a password: "echo x | sudo -S ...", "echo x |
// passwd --stdin u", "echo x | docker login --password-stdin", "echo x | kinit u", and the
// password of "echo u:x | [sudo] chpasswd".
void scanEchoedPasswords(Line& l, const Rule&)
{
    NextWord echo("echo", false);
    NextWord printf("printf", false);
    for (int from = 0;;) {
        bool isPrintf;
        const int at = nearer(l, from, echo, printf, &isPrintf);
        if (at < 0)
            return;
        const int command = at + (isPrintf ? 6 : 4);
        from = command;
        if (isWordOrDash(l[at - 1]) || !isBlank(l[command]))
            continue;
        // "echo -n x", "echo -e -n x".
        int value = l.skipBlanks(command);
        for (;;) {
            const int flags = l[value] == '-' ? runEnd(l, value + 1, isEchoOption) : value;
            if (flags == value + 1 || flags == value || !isBlank(l[flags]))
                break;
            value = l.skipBlanks(flags);
        }
        Span echoed;
        int afterValue;
        if (quotedAt(l, value, &echoed)) {
            afterValue = echoed.end + 1;
        } else {
            if (isQuote(l[value]))
                continue;
            echoed = {value, runEnd(l, value, [](unsigned c) { return !isSpace(c) && !isQuote(c) && !endsCommand(c); })};
            if (echoed.end == echoed.start)
                continue;
            afterValue = echoed.end;
        }
        from = std::max(from, afterValue);
        const int pipe = l.skipBlanks(afterValue);
        if (l[pipe] != '|' || l[pipe + 1] == '|')
            continue;
        const std::vector<Span> words = commandWords(l, pipe + 1);
        if (words.empty())
            continue;
        size_t first = 0;
        Span program = programOf(l, words[0]);
        if (wordIs(l, program, "sudo")) {
            if (anyWordIs(l, words, 1, isStdinOption)) {
                l.mask(echoed.start, echoed.end);
                continue;
            }
            // "sudo [-options] chpasswd"
            first = 1;
            while (first < words.size() && l[words[first].start] == '-')
                ++first;
            if (first == words.size())
                continue;
            program = programOf(l, words[first]);
        }
        if (wordIs(l, program, "chpasswd"))
            maskUserPassword(l, echoed);
        else if ((wordIs(l, program, "passwd") && anyWordIs(l, words, first + 1, isPasswdStdin)) || wordIs(l, program, "kinit") ||
                 (isRegistryTool(l, program) && anyWordIs(l, words, first + 1, isLogin) &&
                  anyWordIs(l, words, first + 1, isPasswordStdin)))
            l.mask(echoed.start, echoed.end);
    }
}

// "chpasswd <<< u:x".
void scanChpasswdHereString(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int at = findWord(l, "chpasswd", from, isWordOrDash, false);
        if (at < 0)
            return;
        from = at + 8;
        int i = from;
        for (;;) {
            const int word = l.skipBlanks(i);
            if (word > i && l[word] == '-') {
                i = runEnd(l, word, [](unsigned c) { return !isSpace(c) ; });
                continue;
            }
            i = word;
            break;
        }
        if (!l.holdsAt(i, "<<<", false))
            continue;
        Span value;
        if (!shellValueAt(l, l.skipBlanks(i + 3), &value, "|;&"))
            continue;
        maskUserPassword(l, value);
        from = std::max(from, value.end);
    }
}

// "net use d: \\host\share x /user:u": the password after the share (not "*", which asks for it).
void scanNetUse(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int at = findWord(l, "net", from, isWordOrDash);
        if (at < 0)
            return;
        from = at + 3;
        int i = l.skipBlanks(at + 3);
        if (i == at + 3 || !wordAt(l, i, "use", isWordOrDash))
            continue;
        i += 3;
        int word = l.skipBlanks(i);
        if (word > i && ((isAlpha(l[word]) && l[word + 1] == ':' && !inToolWord(l[word + 2])) || (l[word] == '*' && isSpace(l[word + 1]))))
            i = word + (l[word] == '*' ? 1 : 2);
        word = l.skipBlanks(i);
        if (word == i || l[word] != '\\' || l[word + 1] != '\\')
            continue;
        i = runEnd(l, word, [](unsigned c) { return !isSpace(c) ; });
        for (;;) {
            word = l.skipBlanks(i);
            if (word == i || word == l.size())
                break;
            if (l[word] == '/') {
                i = runEnd(l, word, [](unsigned c) { return !isSpace(c) ; });
                continue;
            }
            Span value;
            if (l[word] == '"') {
                if (quotedAt(l, word, &value))
                    l.mask(value.start, value.end);
            } else if (!(l[word] == '*' && (isSpace(l[word + 1]) || word + 1 == l.size()))) {
                const int end = runEnd(l, word, [](unsigned c) { return !isSpace(c) && c != '"' ; });
                l.mask(word, end);
            }
            break;
        }
        from = std::max(from, i);
    }
}

// ---- SQL --------------------------------------------------------------------------------

// A value of SQL in quotes: '...' (a quote doubled within), "..." (backslash escapes within).
bool sqlValueAt(Line& l, int at, Span* value)
{
    if (l[at] == '\'') {
        for (int i = at + 1;;) {
            const int close = l.next('\'', i);
            if (close < 0)
                return false;
            if (l[close + 1] != '\'') {
                *value = {at + 1, close};
                return true;
            }
            i = close + 2;
        }
    }
    if (l[at] == '"') {
        const int close = l.nextUnescaped('"', at + 1);
        if (close < 0)
            return false;
        *value = {at + 1, close};
        return true;
    }
    return false;
}

// After blanks (at least one, unless `optional`), the word `word`: where it ends, or -1.
int blanksThenWord(const Line& l, int at, const char* word, bool optional = false)
{
    const int start = l.skipBlanks(at);
    if ((start == at && !optional) || !wordAt(l, start, word, isWord))
        return -1;
    return start + int(strlen(word));
}

void maskSqlValueAfterBlanks(Line& l, int at)
{
    const int start = l.skipBlanks(at);
    Span value;
    if (start > at && sqlValueAt(l, start, &value))
        l.mask(value.start, value.end);
}

// SQL that sets a password: "IDENTIFIED [WITH plugin] BY [PASSWORD] 'x'", "WITH PASSWORD 'x'",
// "PASSWORD 'x'" in a statement that creates or alters a role or user, "SET PASSWORD [FOR user] =
// [PASSWORD(]'x'".
void scanSql(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int at = findWord(l, "identified", from, isWord);
        if (at < 0)
            break;
        from = at + 10;
        int by = blanksThenWord(l, from, "by");
        if (by < 0) {
            int with = blanksThenWord(l, from, "with");
            if (with < 0)
                continue;
            const int plugin = l.skipBlanks(with);
            const int pluginEnd = runEnd(l, plugin, isWord);
            if (plugin == with || pluginEnd == plugin)
                continue;
            by = blanksThenWord(l, pluginEnd, "by");
            if (by < 0)
                continue;
        }
        const int password = blanksThenWord(l, by, "password");
        maskSqlValueAfterBlanks(l, password >= 0 ? password : by);
    }
    for (int from = 0;;) {
        const int at = findWord(l, "with", from, isWord);
        if (at < 0)
            break;
        from = at + 4;
        const int password = blanksThenWord(l, from, "password");
        if (password >= 0)
            maskSqlValueAfterBlanks(l, password);
    }
    // CREATE|ALTER ROLE|USER|GROUP ...: every PASSWORD 'x' up to the statement's end.
    NextWord create("create", true, isWord);
    NextWord alter("alter", true, isWord);
    for (int from = 0;;) {
        bool altering;
        const int at = nearer(l, from, create, alter, &altering);
        if (at < 0)
            break;
        from = at + 5;
        const int verb = at + (altering ? 5 : 6);
        const int object = l.skipBlanks(verb);
        if (object == verb || !(wordAt(l, object, "role", isWord) || wordAt(l, object, "user", isWord) || wordAt(l, object, "group", isWord)))
            continue;
        int end = l.next(';', object);
        if (end < 0)
            end = l.size();
        for (int i = object;;) {
            const int password = l.find("password", i);
            if (password < 0 || password >= end)
                break;
            i = password + 8;
            const unsigned before = l[password - 1];
            if (isWordOrDash(before) || isQuote(before))
                continue;
            maskSqlValueAfterBlanks(l, i);
        }
        from = end;
    }
    for (int from = 0;;) {
        const int at = findWord(l, "set", from, isWord);
        if (at < 0)
            return;
        from = at + 3;
        const int password = blanksThenWord(l, from, "password");
        if (password < 0)
            continue;
        const int equals = l.next('=', password);
        if (equals < 0)
            return; // no later "set password" has one either
        from = equals + 1;
        int value = l.skipBlanks(equals + 1);
        if (wordAt(l, value, "password", isWord)) {
            const int paren = l.skipBlanks(value + 8);
            if (l[paren] == '(')
                value = l.skipBlanks(paren + 1);
        }
        Span span;
        if (sqlValueAt(l, value, &span))
            l.mask(span.start, span.end);
    }
}

// Typed in answer to a prompt as a terminal log shows it: git's "Password for 'https://u@h': x".
void scanPrompts(Line& l, const Rule&)
{
    NextWord password("password", true, isWord);
    NextWord passphrase("passphrase", true, isWord);
    for (int from = 0;;) {
        bool phrase;
        const int at = nearer(l, from, password, passphrase, &phrase);
        if (at < 0)
            return;
        from = at + (phrase ? 10 : 8);
        const int forEnd = blanksThenWord(l, from, "for");
        if (forEnd < 0)
            continue;
        const int quote = l.skipBlanks(forEnd);
        Span address;
        if (quote == forEnd || l[quote] != '\'' || !quotedAt(l, quote, &address))
            continue;
        const int colon = l.skipBlanks(address.end + 1);
        if (l[colon] != ':')
            continue;
        const int start = l.skipBlanks(colon + 1);
        const int end = l.trimmedEnd(start, l.size());
        if (end > start) {
            l.mask(start, end);
            return;
        }
    }
}

// ---- .netrc -----------------------------------------------------------------------------

bool isNetrcKeyword(const Line& l, Span word)
{
    for (const char* keyword : {"machine", "login", "password", "account", "macdef"}) {
        if (wordIs(l, word, keyword))
            return true;
    }
    return false;
}

std::vector<Span> blankWords(const Line& l)
{
    std::vector<Span> words;
    for (int i = l.skipBlanks(0); i < l.size(); i = l.skipBlanks(i)) {
        const int start = i;
        i = runEnd(l, i, [](unsigned c) { return !isBlank(c) ; });
        words.push_back({start, i});
    }
    return words;
}

// .netrc: a line of keyword and value pairs only, so that a sentence ("password incorrect for
// user x") is left alone; within a line (a path's, a variable's), an entry as a whole:
// "machine h login u password x", "default login u password x".
void scanNetrc(Line& l, const Rule&)
{
    const std::vector<Span> words = blankWords(l);
    bool pairs = !words.empty();
    for (size_t i = 0; i < words.size() && pairs;) {
        if (wordIs(l, words[i], "default"))
            ++i;
        else if (isNetrcKeyword(l, words[i]) && i + 1 < words.size())
            i += 2;
        else
            pairs = false;
    }
    if (pairs) {
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            if (wordIs(l, words[i], "password") || wordIs(l, words[i], "account"))
                l.mask(words[i + 1].start, words[i + 1].end);
        }
    }
    const auto inValue = [](unsigned c) { return !isSpace(c) && !isQuote(c) ; };
    const auto inName = [](unsigned c) { return isWord(c) || c == '.' || c == '-'; };
    NextWord machine("machine", false);
    NextWord defaultEntry("default", false);
    for (int from = 0;;) {
        bool isDefault;
        const int at = nearer(l, from, machine, defaultEntry, &isDefault);
        if (at < 0)
            return;
        from = at + 7;
        if (inName(l[at - 1]))
            continue;
        int i = at + 7;
        if (!isDefault) {
            const int host = l.skipBlanks(i);
            i = runEnd(l, host, inValue);
            if (host == at + 7 || i == host)
                continue;
        }
        const int login = l.skipBlanks(i);
        if (login == i || !l.holdsAt(login, "login", false))
            continue;
        const int user = l.skipBlanks(login + 5);
        const int userEnd = runEnd(l, user, inValue);
        if (user == login + 5 || userEnd == user)
            continue;
        const int password = l.skipBlanks(userEnd);
        if (password == userEnd || !l.holdsAt(password, "password", false))
            continue;
        const int value = l.skipBlanks(password + 8);
        const int end = runEnd(l, value, inValue);
        if (value == password + 8 || end == value)
            continue;
        l.mask(value, end);
        from = end;
    }
}

// ---- Lines of configuration files ----------------------------------------------------------

// .pgpass: "host:port:database:user:password" ("\\:" a colon within a field), four colons exactly:
// /etc/shadow's lines have eight.
void scanPgpassLine(Line& l, const Rule&)
{
    const int start = l.skipBlanks(0);
    const int end = l.trimmedEnd(start, l.size());
    int colons = 0;
    int password = -1;
    for (int i = start; i < end; ++i) {
        if (l[i] == '\\') {
            ++i;
            continue;
        }
        if (l[i] == ':' && ++colons == 4)
            password = i + 1;
    }
    if (colons == 4)
        l.mask(password, end);
}

// postfix's sasl_passwd: "[smtp.example]:587 user:password", "smtp.example user@example:password".
void scanSaslPasswdLine(Line& l, const Rule&)
{
    const std::vector<Span> fields = blankWords(l);
    if (fields.size() != 2)
        return;
    const Span host = fields[0];
    const bool bracketed = l[host.start] == '[';
    const int name = host.start + (bracketed ? 1 : 0);
    const int hostEnd = runEnd(l, name, [](unsigned c) { return isAlnum(c) || c == '.' || c == '-'; });
    bool letter = false;
    bool dot = false;
    for (int i = name; i < hostEnd; ++i) {
        letter = letter || isAlpha(l[i]);
        dot = dot || l[i] == '.';
    }
    int i = hostEnd;
    if (bracketed && l[i++] != ']')
        return;
    if (l[i] == ':')
        i = runEnd(l, i + 1, isDigit);
    if (i != host.end || !letter || !(bracketed || dot))
        return;
    // A user name or mail address, then its password.
    const Span pair = fields[1];
    if (!isAlnum(l[pair.start]))
        return;
    const int colon = runEnd(l, pair.start, [](unsigned c) { return isAlnum(c) || inSet("._%+@-", c); });
    if (l[colon] != ':' || colon + 1 == pair.end || l[colon + 1] == ':' || l[colon + 1] == '/')
        return;
    l.mask(colon + 1, pair.end);
}

// An address of chap-secrets' last fields: "*", "-", an IPv4 address (or network) or an IPv6 one.
bool isChapAddress(const Line& l, Span field)
{
    if (field.end - field.start == 1 && (l[field.start] == '*' || l[field.start] == '-'))
        return true;
    int dots = 0;
    int colons = 0;
    for (int i = field.start; i < field.end; ++i) {
        const unsigned c = l[i];
        if (c == '.')
            ++dots;
        else if (c == ':')
            ++colons;
        else if (!isHexDigit(c) && c != '/')
            return false;
    }
    return dots == 3 || colons >= 2;
}

// PPP's chap-secrets and pap-secrets: "client server secret addresses...", the server "*" or the
// daemon that reads them ("pptpd", "l2tpd").
void scanChapSecretsLine(Line& l, const Rule&)
{
    const std::vector<Span> fields = blankWords(l);
    if (fields.size() < 4 || l[fields[0].start] == '#')
        return;
    const Span server = fields[1];
    const bool starServer = server.end - server.start == 1 && l[server.start] == '*';
    bool daemon = false;
    for (const char* name : {"pptpd", "l2tpd", "xl2tpd", "pppd", "\"*\""})
        daemon = daemon || wordIs(l, server, name);
    if (!starServer && !daemon)
        return;
    for (size_t i = 3; i < fields.size(); ++i) {
        if (!isChapAddress(l, fields[i]))
            return;
    }
    maskWord(l, fields[2]);
}

// ipsec.secrets: ": PSK "x"", "host : EAP "x"", "user : XAUTH "x"".
void scanIpsecSecrets(Line& l, const Rule&)
{
    for (const char* kind : {"PSK", "EAP", "XAUTH"}) {
        const int length = int(strlen(kind));
        for (int from = 0;;) {
            const int at = l.find(kind, from, false);
            if (at < 0)
                break;
            from = at + length;
            const int colon = runStart(l, at, isBlank) - 1;
            if (colon < 0 || colon == at - 1 || l[colon] != ':' || !isBlank(l[at + length]))
                continue;
            Span value;
            if (shellValueAt(l, l.skipBlanks(at + length), &value)) {
                l.mask(value.start, value.end);
                from = std::max(from, value.end);
            }
        }
    }
}

// A preseed answer of the type password: "d-i passwd/root-password password x".
void scanPreseed(Line& l, const Rule&)
{
    const std::vector<Span> words = blankWords(l);
    if (words.size() < 3 || !wordIs(l, words[2], "password"))
        return;
    bool question = false;
    for (int i = words[1].start; i < words[1].end; ++i)
        question = question || l[i] == '/';
    if (question && words.size() > 3)
        l.mask(words[3].start, l.trimmedEnd(words[3].start, l.size()));
}

// A configuration line of a keyword that takes a secret and its value, blank between, options
// between them allowed: redis's "requirepass x" and "masterauth x", nslcd's "bindpw x", kickstart's
// "rootpw --plaintext x", "smtp_password x". The keyword is written in lower case and is no word of
// prose ("token", "password"), which .netrc and sentences use. Only the first word is read before
// the keyword is known: most lines that hold such a word do not start with it.
void scanKeywordValue(Line& l, const Rule&)
{
    const int start = l.skipBlanks(0);
    const int end = runEnd(l, start, [](unsigned c) { return isLower(c) || isDigit(c) || inSet("_-.", c); });
    if (end == start || !isBlank(l[end]))
        return;
    const Span name{start, end};
    const QByteArray text = bytes(l, name);
    for (const char* prose : {"password", "passwords", "passwd", "passphrase", "pass", "token", "tokens", "secret", "secrets", "key",
                              "keys", "session", "sessions", "cookie", "cookies", "auth", "private", "credential",
                              "credentials", "pat", "psk", "pwd", "contrasena", "contrasenya", "senha", "kennwort", "wachtwoord",
                              "salasana", "heslo", "haslo", "losenord", "adgangskode"}) {
        if (text == prose)
            return;
    }
    if (!secretName(l, name))
        return;
    const std::vector<Span> words = blankWords(l);
    if (words.size() < 2)
        return;
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        if (l[words[i].start] != '-')
            return;
    }
    const Span value = words.back();
    // dpkg's list of packages: "libsecret-1-0<TAB>install".
    for (const char* state : {"install", "hold", "deinstall", "purge"}) {
        if (words.size() == 2 && wordIs(l, value, state))
            return;
    }
    if (l[value.start] != '-')
        maskWord(l, value);
}

// ---- Values named as secrets --------------------------------------------------------------

// A line that is one setting: "name=value", "name = value", "name := value", "name: value", "-
// name: value", "name -- value". All of the rest of the line is the value.
void scanLineAssignment(Line& l, const Rule&)
{
    int i = l.skipBlanks(0);
    if (l[i] == '-' && isBlank(l[i + 1]))
        i = l.skipBlanks(i + 1);
    const int name = i;
    while (i < l.size() && !isSpace(l[i]) && !inSet("=:<>\"'", l[i]) && !fullWidthColonAt(l, i))
        ++i;
    if (i == name)
        return;
    const int nameEnd = i;
    int value;
    bool colon = false;
    const int afterBlanks = l.skipBlanks(i);
    // make's and Go's "name := x", "name ::= x", "name ?= x", "name += x".
    int equals = afterBlanks;
    if (l.holdsAt(equals, "::=", false))
        equals += 2;
    else if (inSet(":?+", l[equals]) && l[equals + 1] == '=')
        ++equals;
    if (l[equals] == '=' && !inSet("=>~", l[equals + 1])) {
        value = l.skipBlanks(equals + 1);
    } else if (afterBlanks > i && l.holdsAt(afterBlanks, "--", false) && isBlank(l[afterBlanks + 2])) {
        value = l.skipBlanks(afterBlanks + 2);
    } else if (l[i] == ':' && l[i + 1] != '=' && l[i + 1] != ':') {
        value = l.skipBlanks(i + 1);
        colon = true;
    } else if (fullWidthColonAt(l, i)) {
        value = l.skipBlanks(i + 3);
        colon = true;
    } else {
        return;
    }
    int end = l.size();
    while (end > value && isBlank(l[end - 1]))
        --end;
    const Span nameSpan{name, nameEnd};
    // After a colon, words that are no password's are a message a program's name starts ("oauth:
    // token_type=bearer expires_in=3600", "auth: pam_unix(login:auth): authentication failure"):
    // the rules for values within a line read it.
    if (colon && runEnd(l, value, isNotSpace) < end && !namesPassword(l.data() + name, nameEnd - name))
        return;
    if (holdsSecret(l, nameSpan, {value, end}))
        l.mask(value, end);
}

// Strips closing brackets that the value does not open: "[password=x]" leaves "]".
int withoutStrayClosers(Line& l, int start, int end)
{
    while (end > start && inSet(")]}", l[end - 1])) {
        const unsigned closer = l[end - 1];
        const int opener = l.next(closer == ')' ? '(' : closer == ']' ? '[' : '{', start);
        if (opener >= 0 && opener < end - 1)
            break;
        --end;
    }
    return end;
}

// "name=value" within a line: mount options, query strings (names URL-encoded too), connection
// strings, environments, Java's "-Dname=value", also where a value holds a setting of its own
// ("PGOPTS=PGPASSWORD=x").
void scanInlineAssignments(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int equals = l.next('=', from);
        if (equals < 0)
            return;
        from = equals + 1;
        int name = runStart(l, equals, isNameChar);
        if (name == equals)
            continue;
        const auto startsName = [](unsigned c) { return isAlpha(c) || c == '_' || c == '%'; };
        if (!startsName(l[name])) {
            // "-Dname=": the name after the "-D".
            int d = -1;
            for (int i = name; i + 2 < equals; ++i) {
                if (l[i] == '-' && l[i + 1] == 'D' && startsName(l[i + 2])) {
                    d = i + 2;
                    break;
                }
            }
            if (d < 0)
                continue;
            name = d;
        }
        const int valueEnd = l.runEnd(equals + 1, [](unsigned c) { return !isSpace(c) && !inSet(",;&\"'<>", c); });
        if (valueEnd == equals + 1 || !holdsSecret(l, {name, equals}, {equals + 1, valueEnd}, true))
            continue;
        l.mask(equals + 1, withoutStrayClosers(l, equals + 1, valueEnd));
    }
}

// ---- Values bound to a secret's name ------------------------------------------------------
//
// A quoted value bound to a name that holds a secret, by any operator, arrow or call, as code,
// configurations and their logs write it: name="x", password == "x", user.password !== "x",
// password := "x", NSString *password = @"x", 'password' => 'x', secret -> "x", password[0] = "x",
// char db_password[] "x", conn.setPassword("x"), password.assign("x"), password: str = "x", and
// the other way round, "x" == my_password. The name is the last of a chain ("user.password",
// "$this->password", "ns::password"), or the one before a setter or an accessor that takes or
// gives its value ("password.assign(", "field.value =").

// A part of a name: letters (also beyond ASCII), digits, "_", "-", "$" of PHP and shells, "@" of Ruby.
bool inNamePart(unsigned c)
{
    return isWord(c) || c == '-' || c == '$' || c == '@' || (c >= 0x80 && c != Line::kEnd);
}

bool isOperatorChar(unsigned c)
{
    return inSet("=!:<>-?|+~", c);
}

bool isOperator(const Line& l, Span op)
{
    for (const char* binding : {"=", "==", "===", "!=", "!==", ":=", "=>", "->", "<-", ":", "?=", "?" "?=", "||=", "+="}) {
        if (op.end - op.start == int(strlen(binding)) && l.holdsAt(op.start, binding, false))
            return true;
    }
    return false;
}

// Setters and accessors whose receiver names the value: "password.assign(", "input.value =".
bool isSetterOrAccessor(const Line& l, Span part)
{
    const int length = part.end - part.start;
    for (const char* word : {"assign", "set", "setValue", "setText", "put", "store", "fill", "type", "send_keys", "sendKeys", "value",
                             "text", "data"}) {
        if (length == int(strlen(word)) && l.holdsAt(part.start, word, false))
            return true;
    }
    return false;
}

// The part of a chain before the part that starts at `start` ("user" of "user.password"); empty
// when none.
Span partBefore(const Line& l, int start)
{
    int end = -1;
    if (l[start - 1] == '.')
        end = start - 1;
    else if (l[start - 1] == '>' && l[start - 2] == '-')
        end = start - 2;
    else if (l[start - 1] == ':' && l[start - 2] == ':')
        end = start - 2;
    if (end < 0)
        return {start, start};
    int part = end;
    while (part > 0 && end - part < 64 && inNamePart(l[part - 1]))
        --part;
    return {part, end};
}

// The name whose chain ends at `end` (exclusive), going back no further than 64 characters a part;
// empty when there is none.
Span chainNameBefore(const Line& l, int end)
{
    int start = end;
    while (start > 0 && end - start < 64 && inNamePart(l[start - 1]))
        --start;
    const Span last{start, end};
    if (start == end || !isSetterOrAccessor(l, last))
        return last;
    const Span before = partBefore(l, start);
    return before.end > before.start ? before : last;
}

// The same for a chain that starts at `start`: its last part ("my_password" of "self.my_password").
Span chainNameAfter(const Line& l, int start)
{
    Span part{start, start};
    for (int i = start, parts = 0; parts < 8; ++parts) {
        const int end = i + 64;
        int e = i;
        while (e < end && inNamePart(l[e]) && !(l[e] == '-' && l[e + 1] == '>'))
            ++e;
        if (e == i)
            break;
        part = {i, e};
        if (l[e] == '.' && inNamePart(l[e + 1]))
            i = e + 1;
        else if ((l[e] == '-' && l[e + 1] == '>') || (l[e] == ':' && l[e + 1] == ':'))
            i = e + 2;
        else
            break;
    }
    return part;
}

// The end of blanks before `end`, sixteen at most.
int blanksBefore(const Line& l, int end)
{
    int start = end;
    while (start > 0 && end - start < 16 && isBlank(l[start - 1]))
        --start;
    return start;
}

// The name a value that starts at the quote `quote` is bound to, going back; empty when none.
Span boundNameBefore(const Line& l, int quote)
{
    int i = quote;
    // NSString's @"x", Python's b"x", r"x", f"x", u"x".
    if (l[i - 1] == '@' || (inSet("bBrRfFuU", l[i - 1]) && !isWord(l[i - 2])))
        --i;
    i = blanksBefore(l, i);
    int op = i;
    while (op > 0 && i - op < 3 && isOperatorChar(l[op - 1]))
        --op;
    bool call = false;
    if (op == i && l[i - 1] == '(') {
        call = true;
        --op;
    } else if (op < i && !isOperator(l, {op, i})) {
        return {quote, quote};
    }
    int nameEnd = blanksBefore(l, op);
    // A name in quotes: 'password' => 'x', "token": "x".
    if (!call && op < i && isQuote(l[nameEnd - 1])) {
        const unsigned q = l[nameEnd - 1];
        for (int k = nameEnd - 2; k >= 0 && nameEnd - k < 66; --k) {
            if (l[k] == q)
                return {k + 1, nameEnd - 1};
        }
        return {quote, quote};
    }
    // An index or a declarator's brackets: password[0] = "x", char db_password[] "x".
    bool brackets = false;
    for (int n = 0; n < 2 && l[nameEnd - 1] == ']'; ++n) {
        int open = nameEnd - 2;
        while (open >= 0 && nameEnd - open < 34 && l[open] != '[' && !isQuote(l[open]))
            --open;
        if (open < 0 || l[open] != '[')
            break;
        nameEnd = open;
        brackets = true;
    }
    // Bound by blanks alone only after brackets: "the password 'policy' check" binds nothing.
    if (op == i && !call && !brackets)
        return {quote, quote};
    Span name = chainNameBefore(l, nameEnd);
    // A typed declaration: password: str = "x".
    if (name.end > name.start && !call && (l.holdsAt(op, "=", false) || l.holdsAt(op, ":=", false)) && !secretName(l, name)) {
        const int colon = blanksBefore(l, name.start);
        if (l[colon - 1] == ':' && l[colon - 2] != ':') {
            const Span typed = chainNameBefore(l, blanksBefore(l, colon - 1));
            if (typed.end > typed.start)
                name = typed;
        }
    }
    return name;
}

// The first quote at or after `from`; -1 when none.
int nextQuote(Line& l, int from)
{
    const int a = l.next('"', from);
    const int b = l.next('\'', from);
    return a < 0 ? b : b < 0 ? a : std::min(a, b);
}

void scanBoundValues(Line& l, const Rule&)
{
    for (int q = 0;; ++q) {
        q = nextQuote(l, q);
        if (q < 0)
            break;
        const Span name = boundNameBefore(l, q);
        if (name.end == name.start) {
            // A text in quotes bound to nothing is passed whole ("echo "password:" x" binds no
            // x); an apostrophe within a word ("Bob's") opens none.
            if (l[q] == '\'' && isAlpha(l[q - 1]) && isAlpha(l[q + 1]))
                continue;
            const int close = l.nextUnescaped(char(l[q]), q + 1);
            if (close >= 0)
                q = close;
            continue;
        }
        const int close = l.nextUnescaped(char(l[q]), q + 1);
        if (close < 0)
            continue;
        const Span value{q + 1, close};
        if (value.end > value.start && holdsSecret(l, name, value))
            l.mask(value.start, value.end);
        q = close;
    }
    // "x" == password, "x" !== user.password.
    for (int from = 0;;) {
        const int equals = l.next('=', from);
        if (equals < 0)
            return;
        const int opEnd = runEnd(l, equals, [](unsigned c) { return c == '='; });
        from = opEnd;
        const int opStart = l[equals - 1] == '!' ? equals - 1 : equals;
        const int length = opEnd - opStart;
        if (length != 2 && length != 3)
            continue;
        const int close = blanksBefore(l, opStart) - 1;
        if (close < 0 || !isQuote(l[close]))
            continue;
        int open = close - 1;
        while (open >= 0 && close - open <= 256 && !(l[open] == l[close] && l[open - 1] != '\\'))
            --open;
        if (open < 0 || l[open] != l[close] || open + 1 == close)
            continue;
        const Span name = chainNameAfter(l, l.skipBlanks(opEnd));
        if (name.end > name.start && holdsSecret(l, name, {open + 1, close}))
            l.mask(open + 1, close);
    }
}

// "name": "value" of JSON, 'name': 'value' of a dictionary; null, true and false are no secrets.
void scanMembers(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int colon = l.next(':', from);
        if (colon < 0)
            return;
        from = colon + 1;
        const int close = runStart(l, colon, isSpace) - 1;
        if (close < 0 || !isQuote(l[close]))
            continue;
        const unsigned quote = l[close];
        const int name = runStart(l, close, [](unsigned c) { return !isSpace(c) && !inSet("\"':,{}", c); });
        if (name == close || l[name - 1] != quote)
            continue;
        const int start = l.skipSpaces(colon + 1);
        Span value;
        if (isQuote(l[start])) {
            const int end = l.nextUnescaped(char(l[start]), start + 1);
            if (end < 0)
                continue;
            value = {start + 1, end};
            from = end + 1;
        } else {
            value = {start, runEnd(l, start, [](unsigned c) { return !isSpace(c) && !inSet(",{}[]\"'", c); })};
            if (value.end == start)
                continue;
            bool literal = false;
            for (const char* word : {"null", "true", "false"})
                literal = literal || (l.holdsAt(start, word, false) && !isWord(l[start + int(strlen(word))]));
            if (literal)
                continue;
        }
        if (holdsSecret(l, {name, close}, value))
            l.mask(value.start, value.end);
    }
}

// A header within quotes: curl -H 'X-Api-Key: x'.
void scanQuotedHeaders(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int colon = l.next(':', from);
        if (colon < 0)
            return;
        from = colon + 1;
        const int nameEnd = runStart(l, colon, isBlank);
        int name = runStart(l, nameEnd, isWordOrDash);
        if (name == nameEnd || !isQuote(l[name - 1]))
            continue;
        if (!isAlpha(l[name]))
            continue;
        const int start = l.skipBlanks(colon + 1);
        const int end = runEnd(l, start, [](unsigned c) { return !isQuote(c) && c != '\r' && c != '\n' ; });
        const int trimmed = l.trimmedEnd(start, end);
        if (trimmed > start && secretName(l, {name, nameEnd}))
            l.mask(start, trimmed);
    }
}

// "--name=value", "--name value", "-name value".
void scanOptions(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int at = l.next('-', from);
        if (at < 0)
            return;
        from = at + 1;
        if (isWordOrDash(l[at - 1]))
            continue;
        const int letter = l[at + 1] == '-' ? at + 2 : at + 1;
        if (!isAlpha(l[letter]))
            continue;
        const int nameEnd = runEnd(l, letter, isWordOrDash);
        from = nameEnd;
        int value;
        if (l[nameEnd] == '=')
            value = nameEnd + 1;
        else if (isBlank(l[nameEnd]))
            value = l.skipBlanks(nameEnd);
        else
            continue;
        if (!secretName(l, {at, nameEnd}))
            continue;
        Span span;
        if (quotedAt(l, value, &span)) {
            l.mask(span.start, span.end);
            from = span.end + 1;
            continue;
        }
        if (isQuote(l[value]) || isSpace(l[value]) || value == l.size())
            continue;
        // A value may start with one dash ("-x"), not two.
        if (l[value] == '-' && l[value + 1] == '-')
            continue;
        const int end = l.runEnd(value, isNotSpace);
        l.mask(value, end);
    }
}

// The name before a separator at `at` ("name: ", "name = "): [A-Za-z][\w-]*, after no "%". Its
// start, or -1.
int settingNameBefore(const Line& l, int end)
{
    // Letters beyond ASCII too: "contraseña: x". Of a dotted name, its last part: "session.user =
    // x" sets a user, "spring.datasource.password = x" a password.
    const int name = runStart(l, end, [](unsigned c) { return isWordOrDash(c) || (c >= 0x80 && c != Line::kEnd); });
    if (name == end || !(isAlpha(l[name]) || l[name] >= 0x80) || l[name - 1] == '%')
        return -1;
    return name;
}

// The separators of "name: value", "name = value" and "name：value" (a full-width colon):
// where the name ends and the value's blanks start; false at anything else.
struct Setting {
    int nameEnd;
    int afterSeparator;
    bool colon;
};

bool settingAt(const Line& l, int at, Setting* s)
{
    // Operators of code are no separators of settings: "password := x", "password == x",
    // "secret => x", "ns::password".
    if (l[at] == ':' && (l[at + 1] == '=' || l[at + 1] == ':' || l[at - 1] == ':'))
        return false;
    if (l[at] == '=' && inSet("=>~", l[at + 1]))
        return false;
    if (l[at] == ':' || fullWidthColonAt(l, at)) {
        s->nameEnd = runStart(l, at, isBlank);
        s->afterSeparator = at + (l[at] == ':' ? 1 : 3);
        s->colon = true;
        return true;
    }
    if (l[at] == '=' && isBlank(l[at - 1])) {
        s->nameEnd = runStart(l, at, isBlank);
        s->afterSeparator = at + 1;
        s->colon = false;
        return true;
    }
    return false;
}

// A name whose last word is a password's own ("password", "db_password", "PWD"), not a program's or
// a package's that holds one ("passwd:amd64", "keepassxc:amd64").
bool namedPasswordItself(const Line& l, Span name)
{
    const QByteArray upper = bytes(l, name).toUpper();
    return upper.endsWith("PASSWORD") || upper.endsWith("PASSWORDS") || upper.endsWith("PASSPHRASE") || upper.endsWith("PWD") ||
           holdsPasswordWord(l.data() + name.start, name.end - name.start);
}

// A value that says yes or no, as "(using password: YES)" of MySQL's refusals.
bool isYesOrNo(const Line& l, Span value)
{
    int end = value.end;
    while (end > value.start && inSet(".,;:!?)]}", l[end - 1]))
        --end;
    for (const char* word : {"yes", "no", "true", "false", "none", "null", "on", "off"}) {
        if (end - value.start == int(strlen(word)) && l.holdsAt(value.start, word))
            return true;
    }
    return false;
}

bool isPlainWord(const Line& l, Span value)
{
    int end = value.end;
    if (end - value.start >= 2 && inSet(".,;:!?", l[end - 1]))
        --end;
    return runEnd(l, value.start, isAlpha) == end && end > value.start;
}

// "name: value" and "name = value" within a line: a header, or a setting of a configuration file
// quoted in a message ("X-Auth-Token: x", "client-key-data: x", "aws_secret_access_key = x"); the
// value's one word. A name that is one plain word ("token: x") takes only a value that looks
// made by a program (eight characters with a digit, or sixteen), so that prose keeps its words;
// a password's ("the password: x", also "password:x") takes any but a plain word that more words
// follow ("password: none is cached"). A value within quotes or angle brackets ("token: 'x'",
// "token: <x>") is a value whatever it looks like. A full-width colon counts as a colon.
void scanInlineSettings(Line& l, const Rule&)
{
    const int n = l.size();
    // The next ":", "=" and first byte of a full-width colon, each looked for again once passed.
    const char separators[] = {':', '=', '\xEF'};
    int found[] = {-2, -2, -2};
    for (int at = 0;; ++at) {
        int next = -1;
        for (int k = 0; k < 3; ++k) {
            if (found[k] != -1 && found[k] < at)
                found[k] = l.next(separators[k], at);
            if (found[k] >= 0 && (next < 0 || found[k] < next))
                next = found[k];
        }
        if (next < 0)
            return;
        at = next;
        Setting s;
        if (!settingAt(l, at, &s))
            continue;
        const int name = settingNameBefore(l, s.nameEnd);
        if (name < 0)
            continue;
        const Span nameSpan{name, s.nameEnd};
        if (!secretName(l, nameSpan))
            continue;
        int valueStart = l.skipBlanks(s.afterSeparator);
        // NSString's @"x".
        if (l[valueStart] == '@' && isQuote(l[valueStart + 1]))
            ++valueStart;
        // Within quotes or angle brackets: up to 256 characters. A quote that closes a text which
        // holds the name opens no value ("prompt="Password:" timeout=30").
        const unsigned open = l[valueStart];
        if (isQuote(open) && l[name - 1] == open)
            continue;
        if (open == '\'' || open == '"' || open == '<') {
            const int close = l.next(open == '<' ? '>' : char(open), valueStart + 1);
            const int nested = open == '<' ? l.next('<', valueStart + 1) : -1;
            if (close > valueStart + 1 && close - valueStart <= 257 && (nested < 0 || nested > close))
                l.mask(valueStart + 1, close);
            continue;
        }
        const bool wide = s.colon && l[at] != ':';
        if (valueStart == s.afterSeparator && !wide) {
            // Glued: "a=b" is another rule's, "password:x" only for a password's own name.
            if (!s.colon || !namedPasswordItself(l, nameSpan) || l[at + 1] == '/')
                continue;
        }
        const int valueEnd = l.runEnd(valueStart, [](unsigned c) { return !isSpace(c) && !inSet("\"'<>", c); });
        if (valueEnd == valueStart)
            continue;
        const Span value{valueStart, valueEnd};
        const bool password = namesPassword(l.data() + name, s.nameEnd - name);
        // No value: an operator, a path where a key lies ("Host key: /etc/ssh/ssh_host_ed25519_key"), yes or no.
        if (runEnd(l, valueStart, [](unsigned c) { return !isAlnum(c); }) >= valueEnd || isYesOrNo(l, value) ||
            (!password && l[valueStart] == '/'))
            continue;
        const bool endsLine = l.skipBlanks(valueEnd) == n;
        bool compound = false;
        for (int i = name; i < s.nameEnd; ++i)
            compound = compound || l[i] == '-' || l[i] == '_' || l[i] == '.';
        const bool secret = compound || looksGenerated(l, value) || (password && (endsLine || !isPlainWord(l, value)));
        if (secret)
            l.mask(valueStart, valueEnd);
    }
}

// A table's column after tabs whose name is a password's, a secret's or a token's ("PASSWORD",
// "DB_PASSWD", "SECRET", "TOKEN", "API_KEY"). Tab-separated listings of programs and packages
// name no secret: dpkg's "base-passwd<TAB>install", "xauth<TAB>install", nor does "passwd" in
// lower case, the name of the program, its package and the user database.
void scanColumns(Line& l, const Rule&)
{
    for (int from = 0;;) {
        const int tab = l.next('\t', from);
        if (tab < 0)
            return;
        const int valueStart = runEnd(l, tab, [](unsigned c) { return c == '\t'; });
        from = valueStart;
        const int name = runStart(l, tab, isWord);
        if (name == tab || !isAlpha(l[name]) || isNameChar(l[name - 1]))
            continue;
        const QByteArray text = bytes(l, {name, tab});
        if (text == "passwd")
            continue;
        const QByteArray lower = text.toLower();
        const QByteArray last = lower.mid(lower.lastIndexOf('_') + 1);
        const bool named = last == "password" || last == "passwd" || last == "passphrase" || last == "pass" || last == "pwd" ||
                           last == "secret" || last == "token" || lower.endsWith("api_key") || lower.endsWith("apikey");
        if (!named)
            continue;
        const int end = runEnd(l, valueStart, [](unsigned c) { return c != '\t' && c != '\r' && c != '\n' ; });
        const int trimmed = l.trimmedEnd(valueStart, end);
        l.mask(valueStart, trimmed);
    }
}

// A long random-looking value after a word that names a secret, whatever stands between:
// "token -> 9f86d081884c7d65", "api key #AbC123...", "the token is 0a1b2c...", and in quotes
// after a few words more: "SECRET used for signing is "x"". After the bare word "key", as gpg
// and ssh name a public key, hexadecimal digits are its id or fingerprint ("gpg: key
// 648ACFD622F3D138: public key ... imported").
struct ByteTable {
    bool in[256];
};

template <typename Pred>
constexpr ByteTable tableOf(Pred pred)
{
    ByteTable table{};
    for (unsigned c = 0; c < 256; ++c)
        table.in[c] = pred(c);
    return table;
}

// Looked up, as every character of a line that holds a secret's word is asked.
constexpr ByteTable kRandomValue = tableOf([](unsigned c) { return isAlnum(c) || inSet("+/=_.~-", c); });

bool inRandomValue(unsigned c)
{
    return c < 256 && kRandomValue.in[c];
}

bool isHexRun(const Line& l, Span value)
{
    for (int i = value.start; i < value.end; ++i) {
        if (!isHexDigit(l[i]))
            return false;
    }
    return true;
}

// Plain words in lower case after a name ("used for signing is "), four at most: where they end.
int plainWordsAfter(const Line& l, int from)
{
    int i = from;
    for (int words = 0; words < 4; ++words) {
        const int word = l.skipBlanks(i);
        if (word == i && words > 0)
            break;
        const int end = runEnd(l, word, isLower);
        if (end == word || end - word > 12 || !isBlank(l[end]))
            break;
        i = end;
    }
    return l.skipBlanks(i);
}

void scanRandomAfterName(Line& l, const Rule&)
{
    const int n = l.size();
    const auto inName = [](unsigned c) { return isWord(c) || c == '-'; };
    const auto separates = [](unsigned c) { return isBlank(c) || inSet(":=>-|#,;([{\"'", c); };
    // The first run of value characters, sixteen or more, that ends after the position last asked
    // about, and its last letter and digit: a value is such a run's tail, so most words need no
    // look at what follows them. Runs are found going forward only.
    Span run{0, 0};
    int searched = 0;
    int lastLetter = -1;
    int lastDigit = -1;
    const auto longRunAfter = [&](int j) {
        while (run.end - j < 16 && searched < n) {
            int start = std::max(searched, j);
            const auto inValue = [](unsigned c) { return c < 256 && kRandomValue.in[c]; };
            while (start < n && !inValue(l[start]))
                ++start;
            const int end = runEnd(l, start, inValue);
            searched = end;
            if (end - start >= 16) {
                run = {start, end};
                lastLetter = lastDigit = -1;
                for (int k = end - 1; k >= start && (lastLetter < 0 || lastDigit < 0); --k) {
                    if (lastLetter < 0 && isAlpha(l[k]))
                        lastLetter = k;
                    if (lastDigit < 0 && isDigit(l[k]))
                        lastDigit = k;
                }
            }
        }
        return j >= run.start && run.end - j >= 16;
    };
    int quote = nextQuote(l, 0); // the first quote at or after the last word's end
    // A line without a quote or a run that may be a value holds nothing for this rule.
    longRunAfter(0);
    if (quote < 0 && run.end == 0)
        return;
    for (int i = 0; i < n;) {
        if (!inName(l[i])) {
            ++i;
            continue;
        }
        // Words that end far before the next run that may be a value and the next quote are
        // passed over: the look goes on at the word that ends where one may pair.
        longRunAfter(i);
        if (quote >= 0 && quote < i)
            quote = nextQuote(l, i);
        int from = run.end - i >= 16 ? run.start - 24 : n;
        if (quote >= 0)
            from = std::min(from, quote - (4 * 13 + 16));
        if (from >= n)
            break;
        if (from > i) {
            while (from > i && inName(l[from - 1]))
                --from;
            i = from;
            if (!inName(l[i]))
                continue;
        }
        const int name = i;
        i = runEnd(l, i, inName);
        if (quote >= 0 && quote < i)
            quote = nextQuote(l, i);
        longRunAfter(i);
        // A word far before the next run that may be a value and the next quote pairs with
        // neither. The name is read last, only where a value that looks random follows it: most
        // words of a line are no names of secrets.
        const bool nearQuote = quote >= 0 && quote - i <= 4 * 13 + 16;
        if (l[name - 1] == '%' || (!nearQuote && !(run.end - i >= 16 && run.start - i <= 24)))
            continue;
        const bool bareKey = (i - name == 3 && l.holdsAt(name, "key")) || (i - name == 4 && l.holdsAt(name, "keys"));
        // A quoted value after a few plain words.
        if (nearQuote && isBlank(l[i])) {
            Span value;
            if (isLower(l[l.skipBlanks(i)]) && plainWordsAfter(l, i) == quote &&
                quotedAt(l, quote, &value) && looksRandom(l, value) && runEnd(l, value.start, inRandomValue) == value.end &&
                !(bareKey && isHexRun(l, value)) && secretName(l, {name, i})) {
                l.mask(value.start, value.end);
                i = value.end;
                continue;
            }
        }
        int j = i;
        while (j < n && j - i < 8 && separates(l[j]))
            ++j;
        // "the token is x": a linking word between blanks.
        if (j > i && isBlank(l[j - 1]) && inSet("iwta", l[j])) {
            for (const char* link : {"is", "was", "to", "as"}) {
                if (wordAt(l, j, link, isAlnum) && isBlank(l[j + int(strlen(link))])) {
                    j = l.skipBlanks(j + int(strlen(link)));
                    break;
                }
            }
        }
        if (j == i || !isAlnum(l[j]) || l[j - 1] == '/' || !longRunAfter(j))
            continue;
        const Span value{j, run.end};
        if (lastLetter >= j && lastDigit >= j && l[j] != '.' && l[j] != '~' && !(bareKey && isHexRun(l, value)) &&
            secretName(l, {name, i})) {
            l.mask(value.start, value.end);
            i = value.end;
        }
    }
}

} // namespace

// ---- XML ------------------------------------------------------------------------------------

namespace {

struct Attribute {
    Span name;
    Span value;
};

// The attributes of a start tag between its name and its ">": name="value" and name='value'.
std::vector<Attribute> attributesIn(Line& l, Span tag)
{
    std::vector<Attribute> out;
    for (int from = tag.start;;) {
        const int equals = l.next('=', from);
        if (equals < 0 || equals >= tag.end)
            return out;
        from = equals + 1;
        const int nameEnd = runStart(l, equals, isSpace);
        const int name = runStart(l, nameEnd, [](unsigned c) { return isWordDotOrDash(c) || c == ':'; });
        const int open = l.skipSpaces(equals + 1);
        if (!isQuote(l[open]))
            continue;
        const int close = l.next(char(l[open]), open + 1);
        if (close < 0 || close >= tag.end)
            return out;
        from = close + 1;
        if (name < nameEnd)
            out.push_back({{name, nameEnd}, {open + 1, close}});
    }
}

bool attributeNamed(const Line& l, const Attribute& a, const char* name)
{
    return a.name.end - a.name.start == int(strlen(name)) && l.holdsAt(a.name.start, name);
}

// Whether the attributes of a start tag name a secret: name="password", key="ProxyPassword".
bool attributesNameSecret(const Line& l, const std::vector<Attribute>& attributes)
{
    for (const Attribute& a : attributes) {
        if ((attributeNamed(l, a, "name") || attributeNamed(l, a, "key") || attributeNamed(l, a, "id")) && secretName(l, a.value))
            return true;
    }
    return false;
}

const Attribute* keyAttribute(const Line& l, const std::vector<Attribute>& attributes)
{
    for (const Attribute& a : attributes) {
        if (attributeNamed(l, a, "key"))
            return &a;
    }
    return nullptr;
}

struct StartTag {
    int open;         // its "<"
    Span name;
    Span attributes;  // empty when it has none
    int close;        // its ">"
};

// A start tag at `at` ("<name>", "<name attributes>"); false at anything else.
bool startTagAt(Line& l, int at, StartTag* tag)
{
    if (l[at] != '<' || !(isAlpha(l[at + 1]) || l[at + 1] == '_'))
        return false;
    const int nameEnd = runEnd(l, at + 1, [](unsigned c) { return isWordDotOrDash(c) || c == ':'; });
    tag->open = at;
    tag->name = {at + 1, nameEnd};
    if (l[nameEnd] == '>') {
        tag->attributes = {nameEnd, nameEnd};
        tag->close = nameEnd;
        return true;
    }
    if (!isSpace(l[nameEnd]))
        return false;
    const int gt = l.next('>', nameEnd);
    const int lt = l.next('<', nameEnd);
    if (gt < 0 || (lt >= 0 && lt < gt))
        return false;
    tag->attributes = {nameEnd, gt};
    tag->close = gt;
    return true;
}

// An element's text, or a value attribute, whose element or name, key or id attribute names a
// secret (<Password value="x"/>, <entry key="ProxyPassword">x</entry>). A key attribute beside a
// value (<entry key="ProxyHost">h</entry>, <add key="k" value="v"/>) is the value's name and stays;
// alone it may be the secret itself (<License key="..."/>). A text may span lines in a document.
void maskXml(Line& l, bool tagAttributes)
{
    // "]]>" after a CDATA section's start: the last search, which a later one starting before its
    // finding reuses.
    int cdataFrom = -1;
    int cdataEnd = -1;
    for (int from = 0;;) {
        const int at = l.next('<', from);
        if (at < 0)
            break;
        from = at + 1;
        StartTag tag;
        if (!startTagAt(l, at, &tag))
            continue;
        int content = tag.close + 1;
        int i = content;
        bool complete = false;
        for (;;) {
            if (i >= l.size())
                break;
            if (l[i] != '<') {
                const int lt = l.next('<', i);
                if (lt < 0)
                    break;
                i = lt;
                continue;
            }
            if (l.holdsAt(i, "<![CDATA[", false)) {
                if (!(cdataFrom >= 0 && i + 9 >= cdataFrom && (cdataEnd < 0 || i + 9 <= cdataEnd))) {
                    cdataFrom = i + 9;
                    cdataEnd = l.find("]]>", i + 9, false);
                }
                if (cdataEnd < 0)
                    break;
                i = cdataEnd + 3;
                continue;
            }
            complete = true;
            break;
        }
        if (!complete || l[i + 1] != '/')
            continue;
        const int nameLength = tag.name.end - tag.name.start;
        if (i + 2 + nameLength > l.size() || memcmp(l.data() + i + 2, l.data() + tag.name.start, size_t(nameLength)) != 0)
            continue;
        const int gt = l.skipSpaces(i + 2 + nameLength);
        if (l[gt] != '>')
            continue;
        from = gt + 1;
        if (i == content)
            continue;
        const std::vector<Attribute> attributes = attributesIn(l, tag.attributes);
        if (const Attribute* key = keyAttribute(l, attributes))
            l.claim(key->value.start, key->value.end);
        if (secretName(l, tag.name) || attributesNameSecret(l, attributes))
            l.mask(content, i);
    }
    // Value attributes, and in a document every attribute a start tag's own name makes secret.
    for (int from = 0;;) {
        const int at = l.next('<', from);
        if (at < 0)
            return;
        from = at + 1;
        StartTag tag;
        if (!startTagAt(l, at, &tag) || tag.attributes.end == tag.attributes.start)
            continue;
        from = tag.close + 1;
        const std::vector<Attribute> attributes = attributesIn(l, tag.attributes);
        if (tagAttributes) {
            for (const Attribute& a : attributes) {
                if (holdsSecret(l, a.name, a.value))
                    l.mask(a.value.start, a.value.end);
            }
        }
        bool values = false;
        for (const Attribute& a : attributes)
            values = values || attributeNamed(l, a, "value");
        if (!values)
            continue;
        if (const Attribute* key = keyAttribute(l, attributes))
            l.claim(key->value.start, key->value.end);
        if (!secretName(l, tag.name) && !attributesNameSecret(l, attributes))
            continue;
        for (const Attribute& a : attributes) {
            if (attributeNamed(l, a, "value"))
                l.mask(a.value.start, a.value.end);
        }
    }
}

void scanXml(Line& l, const Rule&)
{
    if (l.next('<', 0) >= 0)
        maskXml(l, false);
}

// ---- The table ------------------------------------------------------------------------------

const TokenFormat kGitHub{{"ghp_", "gho_", "ghu_", "ghs_", "ghr_"}, isAlnumOnly, 20, false};
const TokenFormat kGitHubFineGrained{{"github_pat_"}, isWord, 20, false};
// Personal, OAuth application, deploy, runner, CI job, trigger, feed, incoming mail, agent, service
// account, feature flag and workspace tokens, and runners' registration tokens.
const TokenFormat kGitLab{{"glpat-", "gloas-", "gldt-", "glrt-", "glrtr-", "glcbt-", "glptt-", "glft-", "glimt-", "glagent-",
                           "glsoat-", "glffct-", "glwt-", "GR1348941"},
                          isWordOrDash, 20, false};
const TokenFormat kSlackToken{{"xoxa-", "xoxb-", "xoxo-", "xoxp-", "xoxr-", "xoxs-"}, [](unsigned c) { return isAlnum(c) || c == '-'; },
                              10, false};
const TokenFormat kGoogleKey{{"AIza"}, isWordOrDash, 35, false};
const TokenFormat kStripeKey{{"sk_live_", "rk_live_", "sk_test_", "rk_test_"}, isAlnumOnly, 10, false};
const TokenFormat kNpm{{"npm_"}, isAlnumOnly, 30, false};
const TokenFormat kHuggingFace{{"hf_"}, isAlnumOnly, 30, false};
const TokenFormat kOpenAi{{"sk-"}, isWordOrDash, 20, true};

const SecretPath kSlackHook{"hooks.slack.com/", true, false};
const SecretPath kDiscordHook{"/api/webhooks/", true, false};
const SecretPath kSoftLayerApi{"api.softlayer.com/soap/", true, true};

const ToolOption kMysql{{"mysql", "mariadb"}, ToolName::Prefix, {"-p"}, ToolOption::Either, nullptr};
const ToolOption kSshpass{{"sshpass"}, ToolName::Word, {"-p"}, ToolOption::Either, nullptr};
const ToolOption kRegistryLogin{{"docker", "podman", "nerdctl", "buildah"}, ToolName::RegistryLogin, {"-p"}, ToolOption::Either, nullptr};
const ToolOption kLdapTools{{"ldapsearch", "ldapadd", "ldapmodify", "ldapdelete", "ldapcompare", "ldapmodrdn"},
                            ToolName::Word, {"-w"}, ToolOption::Either, nullptr};
const ToolOption kLdapMoreTools{{"ldappasswd", "ldapwhoami", "ldapexop", "ldapurl"}, ToolName::Word, {"-w"}, ToolOption::Either, nullptr};
const ToolOption kRedisCli{{"redis-cli"}, ToolName::Word, {"-a"}, ToolOption::Either, nullptr};
const ToolOption kAzLogin{{"az"}, ToolName::AzLogin, {"-p"}, ToolOption::Either, nullptr};
const ToolOption kSshKeygen{{"ssh-keygen"}, ToolName::Word, {"-N", "-P"}, ToolOption::Either, nullptr};
// 7z takes its password glued only: "-p" alone asks for it.
const ToolOption k7z{{"7z", "7za", "7zr"}, ToolName::Word, {"-p"}, ToolOption::Glued, nullptr};
const ToolOption kZip{{"zip", "unzip"}, ToolName::Word, {"-P"}, ToolOption::Either, nullptr};
const ToolOption kSqlcmd{{"sqlcmd", "ipmitool"}, ToolName::Word, {"-P"}, ToolOption::Either, nullptr};
// Glued, "-kfile" is another option.
const ToolOption kOpenssl{{"openssl"}, ToolName::Word, {"-k"}, ToolOption::Apart, nullptr};
const ToolOption kSnmpV3{{"snmp"}, ToolName::Prefix, {"-A", "-X"}, ToolOption::Either, nullptr};
// SNMP v1 and v2c: the community; "public", everyone's default, says nothing.
const ToolOption kSnmpCommunity{{"snmp"}, ToolName::Prefix, {"-c"}, ToolOption::Either, "public"};
const ToolOption kMysqladmin{{"mysqladmin"}, ToolName::Word, {"password"}, ToolOption::Apart, nullptr};
const ToolOption kFreerdp{{"xfreerdp", "wlfreerdp", "sdl-freerdp", "xfreerdp3", "sdl-freerdp3"}, ToolName::Word, {"/p:", "/gp:"},
                          ToolOption::Glued, nullptr};
const ToolOption kRdesktop{{"rdesktop"}, ToolName::Word, {"-p"}, ToolOption::Either, nullptr};
const ToolOption kPsexec{{"psexec", "psexec64"}, ToolName::Word, {"-p"}, ToolOption::Either, nullptr};
const ToolOption kMosquitto{{"mosquitto_pub", "mosquitto_sub", "mosquitto_rr"}, ToolName::Word, {"-P"}, ToolOption::Either, nullptr};
const ToolOption kUserTools{{"useradd", "usermod"}, ToolName::Word, {"-p"}, ToolOption::Either, nullptr};

const CommandOperands kHtpasswd{"htpasswd", false, maskHtpasswd};
const CommandOperands kNetUser{"net user", true, maskNetUser};
const CommandOperands kSqlplus{"sqlplus", true, maskSqlplusLogon};
const CommandOperands kWpaPassphrase{"wpa_passphrase", false, maskWpaPassphrase};
const CommandOperands kRabbitmqctl{"rabbitmqctl", false, maskRabbitmqUser};
const CommandOperands kNmcli{"nmcli", false, maskNamedWords};
const CommandOperands kAwsConfigure{"aws configure set", false, maskNamedWords};

struct Row {
    const char* name;
    std::initializer_list<Trigger> triggers;
    void (*scan)(Line& line, const Rule& rule);
    const void* layout;
};

// Every rule, one row each: its name, the words that start it, its scanner and its layout.
const Row kRules[] = {
    // Keys: first, as a line that is all key body needs no other rule.
    {"private-key", {Private}, scanPrivateKeys, nullptr},
    // HTTP credentials: first, as the header claims its value from the rules below.
    {"authorization-header", {AuthorizationWord}, scanAuthorization, nullptr},
    {"bearer-scheme", {Bearer}, scanBearer, nullptr},
    {"basic-scheme", {Basic}, scanBasic, nullptr},
    // URLs.
    {"url-user-information", {Url}, scanUrls, nullptr},
    {"proxy-address", {Proxy}, scanProxyAddresses, nullptr},
    {"url-signature", {Signature}, scanUrlSignatures, nullptr},
    {"slack-webhook", {SlackHook}, scanSecretPath, &kSlackHook},
    {"discord-webhook", {DiscordHook}, scanSecretPath, &kDiscordHook},
    {"softlayer-api-key", {SoftLayer}, scanSecretPath, &kSoftLayerApi},
    {"telegram-bot-token", {TelegramBot}, scanTelegramBot, nullptr},
    // Tokens that say what they are.
    {"jwt", {Jwt}, scanJwt, nullptr},
    {"github-token", {GitHub}, scanToken, &kGitHub},
    {"github-fine-grained-token", {GitHub, PatWord}, scanToken, &kGitHubFineGrained},
    {"gitlab-token", {GitLab, PatWord}, scanToken, &kGitLab},
    {"slack-token", {Xox}, scanToken, &kSlackToken},
    {"aws-access-key", {AwsKeyId}, scanAwsKeys, nullptr},
    {"google-api-key", {GoogleKey}, scanToken, &kGoogleKey},
    {"stripe-key", {StripeKey}, scanToken, &kStripeKey},
    {"sendgrid-key", {SendGrid}, scanSendGrid, nullptr},
    {"braintree-token", {TokenWord}, scanBraintree, nullptr},
    {"npm-token", {Npm}, scanToken, &kNpm},
    {"huggingface-token", {HuggingFace}, scanToken, &kHuggingFace},
    {"openai-key", {OpenAi}, scanToken, &kOpenAi},
    // Tools' passwords on their command lines.
    {"mysql-p", {Mysql}, scanToolOption, &kMysql},
    {"sshpass-p", {Pass}, scanToolOption, &kSshpass},
    {"registry-login-p", {RegistryLogin}, scanToolOption, &kRegistryLogin},
    {"ldap-w", {Ldap}, scanToolOption, &kLdapTools},
    {"ldap-more-w", {Ldap}, scanToolOption, &kLdapMoreTools},
    {"redis-cli-a", {Redis}, scanToolOption, &kRedisCli},
    {"az-login-p", {AzLogin}, scanToolOption, &kAzLogin},
    {"ssh-keygen-n-p", {Keygen}, scanToolOption, &kSshKeygen},
    {"7z-p", {SevenZip}, scanToolOption, &k7z},
    {"zip-p", {Zip}, scanToolOption, &kZip},
    {"sqlcmd-ipmitool-p", {Sqlcmd, Ipmitool}, scanToolOption, &kSqlcmd},
    {"openssl-k", {Openssl}, scanToolOption, &kOpenssl},
    {"snmp-a-x", {Snmp}, scanToolOption, &kSnmpV3},
    {"snmp-community", {Snmp}, scanToolOption, &kSnmpCommunity},
    {"mysqladmin-password", {Mysql}, scanToolOption, &kMysqladmin},
    {"freerdp-p", {Freerdp}, scanToolOption, &kFreerdp},
    {"rdesktop-p", {Rdesktop}, scanToolOption, &kRdesktop},
    {"psexec-p", {Psexec}, scanToolOption, &kPsexec},
    {"mosquitto-p", {Mosquitto}, scanToolOption, &kMosquitto},
    {"useradd-p", {UserTool}, scanToolOption, &kUserTools},
    {"htpasswd-b", {Pass}, scanCommandOperands, &kHtpasswd},
    {"net-user", {NetUse}, scanCommandOperands, &kNetUser},
    {"sqlplus-logon", {Sqlplus}, scanCommandOperands, &kSqlplus},
    {"wpa-passphrase", {Pass}, scanCommandOperands, &kWpaPassphrase},
    {"rabbitmqctl-user", {Rabbitmq}, scanCommandOperands, &kRabbitmqctl},
    {"nmcli-secret", {Nmcli}, scanCommandOperands, &kNmcli},
    {"aws-configure-set", {Aws}, scanCommandOperands, &kAwsConfigure},
    {"smb-user-password", {Smb}, scanSmbCredentials, nullptr},
    {"curl-user", {Curl}, scanCurlUser, nullptr},
    {"echoed-password", {Sudo, Pass, RegistryLogin, Kinit}, scanEchoedPasswords, nullptr},
    {"chpasswd-here-string", {Pass}, scanChpasswdHereString, nullptr},
    {"net-use", {NetUse}, scanNetUse, nullptr},
    // SQL and prompts.
    {"sql-password", {Identified, Pass}, scanSql, nullptr},
    {"password-prompt", {Pass}, scanPrompts, nullptr},
    // Lines of configuration files.
    {"netrc", {Pass}, scanNetrc, nullptr},
    {"pgpass-line", {PgpassLine}, scanPgpassLine, nullptr},
    {"sasl-passwd-line", {SaslLine}, scanSaslPasswdLine, nullptr},
    {"chap-secrets-line", {ChapLine}, scanChapSecretsLine, nullptr},
    {"ipsec-secret", {PskWord, Eap, AuthWord}, scanIpsecSecrets, nullptr},
    {"preseed-password", {Pass}, scanPreseed, nullptr},
    // Values that names say are secret.
    {"keyword-value-line", {Pass, Pwd, SecretWord, TokenWord, KeyWord, AuthWord, PwWord, PskWord}, scanKeywordValue, nullptr},
    {"line-assignment", {Pass, Pwd, Private, SecretWord, Session, TokenWord, Cookie, Credential, AuthorizationWord, KeyWord,
                         AuthWord, PatWord, PskWord, PwWord},
     scanLineAssignment, nullptr},
    {"inline-assignment", {Pass, Pwd, Private, SecretWord, Session, TokenWord, Cookie, Credential, AuthorizationWord, KeyWord,
                           AuthWord, PatWord, PskWord, PwWord, EscapedName},
     scanInlineAssignments, nullptr},
    {"bound-value", {Pass, Pwd, Private, SecretWord, Session, TokenWord, Cookie, Credential, AuthorizationWord, KeyWord,
                           AuthWord, PatWord, PskWord, PwWord},
     scanBoundValues, nullptr},
    {"json-member", {Pass, Pwd, Private, SecretWord, Session, TokenWord, Cookie, Credential, AuthorizationWord, KeyWord,
                     AuthWord, PatWord, PskWord, PwWord},
     scanMembers, nullptr},
    {"quoted-header", {Pass, Pwd, Private, SecretWord, Session, TokenWord, Cookie, Credential, AuthorizationWord, KeyWord,
                       AuthWord, PatWord, PskWord, PwWord},
     scanQuotedHeaders, nullptr},
    {"option-value", {Pass, Pwd, Private, SecretWord, Session, TokenWord, Cookie, Credential, AuthorizationWord, KeyWord,
                      AuthWord, PatWord, PskWord, PwWord},
     scanOptions, nullptr},
    {"inline-setting", {Pass, Pwd, Private, SecretWord, Session, TokenWord, Cookie, Credential, AuthorizationWord, KeyWord,
                        AuthWord, PatWord, PskWord, PwWord},
     scanInlineSettings, nullptr},
    {"secret-column", {Pass, Pwd, SecretWord, TokenWord, KeyWord}, scanColumns, nullptr},
    {"random-after-secret-name", {Pass, Pwd, Private, SecretWord, Session, TokenWord, Cookie, Credential, AuthorizationWord,
                                  KeyWord, AuthWord, PatWord, PskWord, PwWord},
     scanRandomAfterName, nullptr},
    {"xml-element", {Pass, Pwd, Private, SecretWord, Session, TokenWord, Cookie, Credential, AuthorizationWord, KeyWord,
                     AuthWord, PatWord, PskWord, PwWord},
     scanXml, nullptr},
};

} // namespace

const std::vector<Rule>& rules()
{
    // Never destroyed: the trace log may mask a line while static objects go away at exit.
    static const std::vector<Rule>* const table = [] {
        auto* t = new std::vector<Rule>;
        for (const Row& row : kRules) {
            Triggers triggers;
            for (Trigger trigger : row.triggers)
                triggers.set(trigger);
            t->push_back({row.name, triggers, row.scan, row.layout});
        }
        return t;
    }();
    return *table;
}

void maskLine(Line& line, const Triggers& present)
{
    for (const Rule& rule : rules()) {
        // A key's body goes on in lines that hold no word of it.
        if ((rule.triggers & present).any() || (rule.scan == scanPrivateKeys && line.state.pending()))
            rule.scan(line, rule);
        if (line.finished)
            return;
    }
}

void maskXmlElements(Line& document, bool attributes)
{
    maskXml(document, attributes);
}

bool addressPasswordSpan(const char* text, int size, int* start, int* end)
{
    const auto byte = [&](int i) { return i >= 0 && i < size ? static_cast<unsigned char>(text[i]) : Line::kEnd; };
    int user = 0;
    while (user < size && !isSpace(byte(user)) && !inSet(":/@", byte(user)))
        ++user;
    // "scheme://" is the URL's rule.
    if (user == 0 || byte(user) != ':' || (byte(user + 1) == '/' && byte(user + 2) == '/'))
        return false;
    int at = -1;
    for (int i = user + 1; i < size; ++i) {
        if (isSpace(byte(i)))
            return false;
        if (byte(i) == '@')
            at = i;
    }
    if (at <= user + 1)
        return false;
    // The host: a name or an address, "[" an IPv6 address "]"; a port; a path.
    int i = at + 1;
    if (byte(i) == '[') {
        do
            ++i;
        while (isAlnum(byte(i)) || inSet(":.%", byte(i)));
        if (byte(i) != ']' || i == at + 2)
            return false;
        ++i;
    } else {
        const int host = i;
        while (isAlnum(byte(i)) || inSet("._~%-", byte(i)))
            ++i;
        if (i == host)
            return false;
    }
    if (byte(i) == ':') {
        const int port = ++i;
        while (isDigit(byte(i)))
            ++i;
        if (i == port || i - port > 5)
            return false;
    }
    if (i != size && byte(i) != '/')
        return false;
    *start = user + 1;
    *end = at;
    return true;
}

bool urlPasswordSpan(const char* text, int size, int* start, int* end)
{
    const QByteArray bytes = QByteArray::fromRawData(text, size);
    const int scheme = bytes.indexOf("://");
    if (scheme < 0)
        return addressPasswordSpan(text, size, start, end);
    const int authority = scheme + 3;
    const int at = bytes.lastIndexOf('@');
    const int colon = bytes.indexOf(':', authority);
    if (at < authority || colon < 0 || colon + 1 >= at)
        return false;
    *start = colon + 1;
    *end = at;
    return true;
}

} // namespace Secrets
