#include "common/UrlParser.h"

#include <QRegExp>

CUrlParser::CUrlParser(const QString& url) : m_url(url) {}

QString CUrlParser::capture(const char* pattern, int group) const
{
    QRegExp rx(QString::fromLatin1(pattern), Qt::CaseSensitive, QRegExp::RegExp);
    if (rx.indexIn(m_url) < 0)
        return QString();
    return rx.cap(group);
}

QString CUrlParser::host() const
{
    return capture("^([a-z]*://)?([^:]*:[^@]*@)?([^:]*)(:[0-9]*)?$", 3);
}

int CUrlParser::port() const
{
    bool ok = false;
    const uint value = capture("^([a-z]*://)?([^:]*:[^@]*@)?[^:]*:([0-9]*)$", 3).toUInt(&ok, 10);
    return ok ? int(value) : 0;
}

QString CUrlParser::userName() const
{
    return capture("^([a-z]*://)?([^:]*):[^@]*@.*$", 2);
}

QString CUrlParser::password() const
{
    return capture("^([a-z]*://)?[^:]*:([^@]*)@.*$", 2);
}

QString CUrlParser::scheme() const
{
    return capture("^([a-z]*)://([^:]*:[^@]*@)?[^:]*(:[0-9]*)?$", 1);
}
