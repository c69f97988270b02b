#pragma once
// Qt's own diagnostics (qDebug, qInfo, qWarning, qCritical, qFatal, from Qt itself or from code
// that uses them) go to the trace log as relayed lines ("QT: W ..."), never to the terminal: the
// program's own messages keep their streams. Every program installs it first thing in main().

void installQtMessageLog();
