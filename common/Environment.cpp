/*
 * Looks up environment variables, expands %NAME% references in a text and reports errno. Expansion
 * first collects the replacements against the unchanged text, then applies them.
 */
#include "common/Environment.h"

#include <QList>
#include <QRegularExpression>

#include <errno.h>
#include <string.h>

QString getEnvVar(const QString& name)
{
    if (name.isEmpty())
        return QString();
    const QByteArray value = qgetenv(name.toLocal8Bit().constData());
    return value.isEmpty() ? QString() : QString::fromLocal8Bit(value);
}

void expandEnvVars(QString& text)
{
    const QString percent(QStringLiteral("%"));
    if (text.section(percent, 1, 1).isEmpty())
        return;

    static const QRegularExpression span(QStringLiteral("%.*%"));
    QList<EnvVarRef> refs;
    int k = 1;
    for (QRegularExpressionMatch m = span.match(text); m.hasMatch();) {
        // The greedy pattern runs on to a later "%", so only its start is used; the name comes
        // from section k. In "%A%/%B%", A is section 1 at position 0 and B is section 3 at
        // position 4.
        const int p = m.capturedStart();
        const QString name = text.section(percent, k, k);
        const QString value = getEnvVar(name);
        if (!value.isEmpty())
            refs.append(EnvVarRef{value, p, name.size() + 2});
        k += 2;
        m = span.match(text, p + name.size() + 2);
    }
    // From the end, so that earlier positions stay valid.
    while (!refs.isEmpty()) {
        const EnvVarRef ref = refs.takeLast();
        text.replace(ref.position, ref.length, ref.value);
    }
}

int lastSystemErrorCode()
{
    return errno;
}

QString lastSystemErrorText()
{
    char buf[256];
    // This relies on the GNU strerror_r, which returns the text and may leave buf unused.
    return QString::fromUtf8(strerror_r(errno, buf, sizeof buf));
}
