/*
 * Relays Qt's messages to the trace log through one process-wide handler, which maps the message
 * type to a severity and drops what lies above the current level.
 */
#include "common/QtMessageLog.h"

#include "common/Logger.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstring>

namespace {

int severityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return L_DEBUG;
    case QtInfoMsg:
        return L_INFO;
    case QtWarningMsg:
        return L_WARN;
    case QtCriticalMsg:
    case QtFatalMsg:
        break;
    }
    return L_FATAL;
}

void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const int severity = severityOf(type);
    // Compared before L_QT is added: a warning becomes 16 | 1 = 17, above every plain level.
    if (severity != L_FATAL && severity > __log_level)
        return;
    // Qt's uncategorised messages come as "default"; named ones keep their category (qt.network.ssl ...).
    const char* category = context.category && strcmp(context.category, "default") != 0 ? context.category : "Qt";
    // The "%s" keeps percent signs in Qt's text from being read as conversions.
    log_release("", category, L_QT | severity, "%s", message.toUtf8().constData());
}

} // namespace

void installQtMessageLog()
{
    qInstallMessageHandler(logQtMessage);
}
