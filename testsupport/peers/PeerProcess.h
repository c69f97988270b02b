#pragma once
// Life of a server process that a test runs as its peer.

#include <QProcess>
#include <QString>
#include <QStringList>

// Starts `program` so that the kernel kills it when the test process ends first.
void StartTiedToTest(QProcess& process, const QString& program, const QStringList& arguments);

// A loopback TCP port that is free now (0 when none could be had). Another process may take it
// before the peer binds it: peers retry with a new one.
quint16 FreeLoopbackPort();

// True once the process itself listens on the loopback port and a connection to it
// is accepted; false when the process ended or the time ran out.
bool WaitForLoopbackPort(const QProcess& process, quint16 port, int timeoutMs);

// Asks the process to end, then kills it after graceMs.
void StopPeerProcess(QProcess& process, int graceMs);
