#include "problemreport/SecretMask.h"

#include <QRegularExpression>

#include <functional>

namespace {

const QString kMask = QStringLiteral("***");

// A URL's user information up to the last "@" before the host: a password may hold "@" or ":".
const QRegularExpression& urlPassword()
{
    static const QRegularExpression re(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^\\s:/@]*):([^\\s/]*)@"));
    return re;
}

// "name=value", "name -- value", "name: value" on one line.
const QRegularExpression& assignment()
{
    static const QRegularExpression re(QStringLiteral("^([ \\t]*)([^\\s=:<>\"]+)(=| -- |: ?)(.*)$"),
                                       QRegularExpression::MultilineOption);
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
        if (!isSecretName(m.captured(nameGroup)) || m.capturedLength(valueGroup) == 0)
            continue;
        result += text.midRef(last, m.capturedStart(valueGroup) - last);
        result += masked(m);
        last = m.capturedEnd(valueGroup);
    }
    return last == 0 ? text : result + text.midRef(last);
}

} // namespace

bool isSecretName(const QString& name)
{
    static const QRegularExpression words(QStringLiteral("[A-Z]?[a-z]+|[A-Z]+(?![a-z])|[0-9]+"));
    static const QRegularExpression secret(
        QRegularExpression::anchoredPattern(QStringLiteral("(PASS(WORD|WD|PHRASE)?|SECRET|TOKEN|CREDENTIAL|KEY)S?")));
    auto it = words.globalMatch(name);
    while (it.hasNext()) {
        if (secret.match(it.next().captured().toUpper()).hasMatch())
            return true;
    }
    return false;
}

QString maskReportSecrets(const QString& text)
{
    QString result = text;
    result.replace(urlPassword(), QStringLiteral("\\1:") + kMask + QLatin1Char('@'));
    result = maskMatches(result, element(), 1, 3, [](const QRegularExpressionMatch&) { return kMask; });
    result = maskMatches(result, attribute(), 1, 3, [](const QRegularExpressionMatch& m) {
        const QChar quote = m.captured(3).at(0);
        return quote + kMask + quote;
    });
    return maskMatches(result, assignment(), 2, 4, [](const QRegularExpressionMatch&) { return kMask; });
}
