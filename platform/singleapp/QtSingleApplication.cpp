/*
 * Wraps the application object around a SingleAppPeer, which does the work: queries and messages
 * are handed to it, and its incoming messages are passed on as a signal.
 */
#include "platform/singleapp/QtSingleApplication.h"

#include "platform/singleapp/SingleAppPeer.h"

// The peer tries to become primary at once, and is freed with the application as its child.
QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv), m_id(id), m_peer(new SingleAppPeer(id, this))
{
    connect(m_peer, &SingleAppPeer::messageReceived, this, &QtSingleApplication::messageReceived);
}

QtSingleApplication::~QtSingleApplication() = default;

QString QtSingleApplication::id() const
{
    return m_id;
}

bool QtSingleApplication::isRunning()
{
    return m_peer->isOtherInstanceRunning();
}

bool QtSingleApplication::sendMessage(const QString& message, int timeout)
{
    return m_peer->sendMessage(message, timeout);
}
