#pragma once
// The meeting place of the instances of one application id of one user.
//
// The instances meet in a folder private to the user (0700, owned by the user, no symbolic link)
// under the temporary directory. A lock file there makes exactly one of them the primary one, also
// when several start at the same moment; the primary listens on a local socket beside it. Only the
// lock holder removes a socket left behind by a killed primary. Both ends check that the other
// side runs under the same user before a message or an answer counts.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

class SingleAppPeer : public QObject {
    Q_OBJECT
public:
    SingleAppPeer(const QString& id, QObject* parent = nullptr);
    ~SingleAppPeer() override;

    // The user's folder in the current temporary directory.
    static QString folderPath();
    QString socketPath() const;
    QString lockPath() const;

    // true while another instance holds the id. Becomes primary when the holder has gone.
    bool isOtherInstanceRunning();
    // true when a running instance took the message and acknowledged it within the time.
    bool sendMessage(const QString& message, int timeoutMs);

signals:
    void messageReceived(const QString& message);

private:
    bool becomePrimary();
    void acceptConnection();
    void readMessage(QLocalSocket* socket);

    QString m_id;
    QString m_name;
    bool m_folderUsable = false;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
