#pragma once
// A graphical application object that knows whether another instance of the same application id
// runs for this user, and passes messages to it.

#include <QApplication>

class SingleAppPeer;

class QtSingleApplication : public QApplication {
    Q_OBJECT
public:
    QtSingleApplication(const QString& id, int& argc, char** argv);
    ~QtSingleApplication() override;

    QString id() const;
    // true while another instance holds the id; false also when this one has become the holder.
    bool isRunning();
    // true when a running instance acknowledged the message within `timeout` milliseconds; false at
    // once when none runs.
    bool sendMessage(const QString& message, int timeout = 5000);

signals:
    // A message of another instance of this user.
    void messageReceived(const QString& message);

private:
    QString m_id;
    SingleAppPeer* m_peer;
};
