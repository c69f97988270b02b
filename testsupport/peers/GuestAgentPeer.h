#pragma once
// The real QEMU guest agent (qemu-ga) listening on a unix socket, standing for the agent in the
// guest of a test's domain. It runs the commands it is sent on this machine, so it runs as user
// nobody in private mount, network and PID namespaces, with the requests that change the machine
// (shutdown, time, files, passwords, freezing) blocked: tests send harmless commands only. Needs
// root for the namespaces and the user change; error() says why it did not start.

#include <QProcess>
#include <QString>

class GuestAgentPeer {
public:
    // The socket and the agent's state go into a new folder `folder`/agent, which nobody owns;
    // `folder` is made searchable for nobody.
    explicit GuestAgentPeer(const QString& folder);
    ~GuestAgentPeer();
    GuestAgentPeer(const GuestAgentPeer&) = delete;
    GuestAgentPeer& operator=(const GuestAgentPeer&) = delete;

    QString error() const { return m_error; }
    QString socketPath() const { return m_folder + QStringLiteral("/qga.sock"); }
    // A folder the agent's commands may read and write.
    QString folder() const { return m_folder; }

    // The channel element of a domain whose guest agent listens on socket.
    static QString channelXml(const QString& socket);

private:
    QString m_folder;
    QString m_error;
    QProcess m_process;
};
