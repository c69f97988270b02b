#pragma once
// What the kernel knows of this process's own TCP connections. QNetworkAccessManager keeps its
// sockets to itself, so whether a server has closed the connection of the last answer is read
// here: a connection the server has ended is in CLOSE_WAIT or gone, never ESTABLISHED.

#include <QString>

// True when one of this process's sockets holds an established connection to `remotePort`, and
// when the kernel's tables cannot be read: then the caller's other evidence decides.
// `procRoot` is the proc file system, replaceable for tests.
bool HasEstablishedTcpConnection(quint16 remotePort, const QString& procRoot = QStringLiteral("/proc"));
