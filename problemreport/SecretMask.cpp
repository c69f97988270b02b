#include "problemreport/SecretMask.h"

#include <QRegularExpression>
#include <QStringList>

#include <functional>

namespace {

const QString kMask = QStringLiteral("***");

// Marks that make a name secret wherever they stand in it.
const char* const kAnywhere[] = {"PASS", "PWD", "SECRET", "TOKEN", "COOKIE", "CREDENTIAL", "PRIVATE", "SESSION"};

// A URL's user information up to the last "@" before the host: a password may hold "@" or ":".
const QRegularExpression& urlPassword()
{
    static const QRegularExpression re(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^\\s:/@]*):([^\\s/]*)@"));
    return re;
}

// User information without a password: all of it may be a token.
const QRegularExpression& urlUser()
{
    static const QRegularExpression re(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)([^\\s:/@]+)@"));
    return re;
}

// "Bearer X" always; "Basic X" when X looks like Base64 rather than a word ("Basic disk").
const QRegularExpression& authScheme()
{
    static const QRegularExpression re(QStringLiteral(
        "\\b((?i:bearer)\\s+)[A-Za-z0-9._~+/=-]+"
        "|\\b((?i:basic)\\s+)(?=[A-Za-z][A-Za-z0-9+/]*[0-9+/=A-Z])[A-Za-z][A-Za-z0-9+/]{6,}=*"));
    return re;
}

// "name=value", "name -- value", "name: value" on one line.
const QRegularExpression& assignment()
{
    static const QRegularExpression re(QStringLiteral("^([ \\t]*)([^\\s=:<>\"]+)(=| -- |: ?)(.*)$"),
                                       QRegularExpression::MultilineOption);
    return re;
}

// "name=value" inside a line: mount options, query strings, settings lists.
const QRegularExpression& inlineAssignment()
{
    static const QRegularExpression re(QStringLiteral("(?<![\\w.-])([A-Za-z_][\\w.-]*)=([^\\s,;&\"'<>]+)"));
    return re;
}

// Command-line options: "--name=value" and "--name value" (also with one dash).
const QRegularExpression& option()
{
    static const QRegularExpression re(
        QStringLiteral("(?<![\\w-])(--?[A-Za-z][\\w-]*)(=|[ \\t]+)([^\\s-][^\\s]*|-(?!-)[^\\s]*)"));
    return re;
}

const QRegularExpression& element()
{
    static const QRegularExpression re(QStringLiteral("<([A-Za-z_][\\w.:-]*)(\\s[^<>]*)?>([^<]*)</\\1\\s*>"));
    return re;
}

const QRegularExpression& attribute()
{
    static const QRegularExpression re(QStringLiteral("([A-Za-z_][\\w.:-]*)(\\s*=\\s*)(\"[^\"]*\"|'[^']*')"));
    return re;
}

// Replaces the captured value of every match whose name is a secret.
QString maskMatches(const QString& text, const QRegularExpression& re, int nameGroup, int valueGroup,
                    const std::function<QString(const QRegularExpressionMatch&)>& masked)
{
    QString result;
    int last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedLength(valueGroup) == 0 || m.capturedStart(valueGroup) < last
            || !isSecretName(m.captured(nameGroup)))
            continue;
        result += text.midRef(last, m.capturedStart(valueGroup) - last);
        result += masked(m);
        last = m.capturedEnd(valueGroup);
    }
    return last == 0 ? text : result + text.midRef(last);
}

QString maskAuthSchemes(const QString& text)
{
    QString result;
    int last = 0;
    auto it = authScheme().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const int scheme = m.capturedLength(1) > 0 ? 1 : 2;
        result += text.midRef(last, m.capturedEnd(scheme) - last);
        result += kMask;
        last = m.capturedEnd();
    }
    return last == 0 ? text : result + text.midRef(last);
}

// Every word a secret's name or value needs (kAnywhere, the word endings, the schemes).
const char* const kMarks[] = {"PASS", "PWD",  "SECRET", "TOKEN",  "COOKIE", "CREDENTIAL", "PRIVATE",
                              "SESSION", "KEY", "AUTH", "PAT", "BEARER", "BASIC"};

// Whether a line may hold anything the rule masks; most log lines do not, and skip the
// expressions. Bytes: a log's lines are looked at before any is decoded.
bool mayHoldSecret(const char* data, int size)
{
    for (int i = 0; i < size; ++i) {
        if (data[i] == '@')
            return true;
        const char upper = char(data[i] & ~0x20);
        if (upper < 'A' || upper > 'Z')
            continue;
        for (const char* mark : kMarks) {
            const int length = int(qstrlen(mark));
            if (mark[0] == upper && size - i >= length && qstrnicmp(data + i, mark, uint(length)) == 0)
                return true;
        }
    }
    return false;
}

bool mayHoldSecret(const QString& line)
{
    if (line.contains(QLatin1Char('@')))
        return true;
    for (const char* mark : kMarks) {
        if (line.contains(QLatin1String(mark), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString maskText(const QString& text)
{
    QString result = text;
    result.replace(urlPassword(), QStringLiteral("\\1:") + kMask + QLatin1Char('@'));
    result.replace(urlUser(), QStringLiteral("\\1") + kMask + QLatin1Char('@'));
    result = maskAuthSchemes(result);
    result = maskMatches(result, element(), 1, 3, [](const QRegularExpressionMatch&) { return kMask; });
    result = maskMatches(result, attribute(), 1, 3, [](const QRegularExpressionMatch& m) {
        const QChar quote = m.captured(3).at(0);
        return quote + kMask + quote;
    });
    result = maskMatches(result, option(), 1, 3, [](const QRegularExpressionMatch&) { return kMask; });
    result = maskMatches(result, inlineAssignment(), 1, 2, [](const QRegularExpressionMatch&) { return kMask; });
    return maskMatches(result, assignment(), 2, 4, [](const QRegularExpressionMatch&) { return kMask; });
}

} // namespace

bool isSecretName(const QString& name)
{
    const QString upper = name.toUpper();
    for (const char* mark : kAnywhere) {
        if (upper.contains(QLatin1String(mark)))
            return true;
    }
    static const QRegularExpression words(QStringLiteral("[A-Z]?[a-z]+|[A-Z]+(?![a-z])|[0-9]+"));
    // KEY and AUTH end names (APIKEY, OAUTH); PAT only as a word of its own (GITHUB_PAT), as
    // "compat" or "libexpat" are no tokens.
    static const QRegularExpression endsInMark(
        QStringLiteral("(KEY|AUTH)S?$|^PATS?$"));
    auto it = words.globalMatch(name);
    while (it.hasNext()) {
        if (endsInMark.match(it.next().captured().toUpper()).hasMatch())
            return true;
    }
    return false;
}

QString maskReportSecrets(const QString& text)
{
    if (!mayHoldSecret(text))
        return text;
    // Line by line: a long text (a log, the process listing) runs the expressions on the lines
    // that may hold a secret only.
    if (text.size() < 4096)
        return maskText(text);
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (mayHoldSecret(line))
            line = maskText(line);
    }
    return lines.join(QLatin1Char('\n'));
}

QByteArray maskReportSecrets(const QByteArray& text)
{
    QByteArray result;
    result.reserve(text.size());
    int start = 0;
    while (start < text.size()) {
        int end = text.indexOf('\n', start);
        end = end < 0 ? text.size() : end + 1;
        const QByteArray line = QByteArray::fromRawData(text.constData() + start, end - start);
        if (mayHoldSecret(line.constData(), line.size())) {
            const QString decoded = QString::fromUtf8(line);
            const QString masked = maskText(decoded);
            result += masked == decoded ? line : masked.toUtf8();
        } else {
            result += line;
        }
        start = end;
    }
    return result;
}
