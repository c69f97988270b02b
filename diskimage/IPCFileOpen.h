#pragma once
// Passing an open descriptor over a UNIX-domain stream socket. The requester listens and asks a
// privileged dispatcher to open a file and connect; the sender connects, opens the file and
// passes the descriptor with SCM_RIGHTS, or the open's error number when it failed.
//
// Message, sender to requester: one 4-byte int in host byte order (the sender's open error,
// meaningless on success) and, on success only, one SCM_RIGHTS control message with the descriptor.

#include <QString>
#include <stdint.h>

#include "diskimage/DiskImageErrors.h"

class CSendThread;

enum : ZLV_RESULT {
    IPCFO_E_SOCKET = 0x80029000u,
    IPCFO_E_BIND = 0x80029001u,
    IPCFO_E_LISTEN = 0x80029002u,
    IPCFO_E_ACCEPT = 0x80029003u,   // also: the peer is not one we take descriptors from
    IPCFO_E_CONNECT = 0x80029004u,
    IPCFO_E_NO_SOCKET = 0x80029005u,
    IPCFO_E_STATE = 0x80029006u,
    IPCFO_E_SEND = 0x80029007u,
    IPCFO_E_RECEIVE = 0x80029008u,
};

class CIPCFileOpen {
public:
    enum IPCFO_BLOCK {
        IPCFO_BLOCKING = 2202,   // send on the calling thread; any other value sends on m_Thread
    };
    enum State {
        STATE_SENDER = 10,
        STATE_REQUESTER = 11,
        STATE_IDLE = 12,
    };

    CIPCFileOpen();
    virtual ~CIPCFileOpen();

    // Becomes the requester and listens. An empty path makes a socket in a new private (0700)
    // directory under /tmp, removed again by Close().
    ZLV_RESULT InitAsClient(const QString& socketPath);
    // Accepts only a sender running as root or as this process's user.
    ZLV_RESULT ReceiveDescriptor(const QString& path, uint32_t flags, int* fd);
    ZLV_RESULT InitAsServer(const QString& socketPath);
    // With a mode other than IPCFO_BLOCKING the object must be on the heap: it then belongs to
    // m_Thread, which closes and deletes it after the send.
    ZLV_RESULT OpenAndSend(const QString& path, uint32_t flags, IPCFO_BLOCK mode);
    void Close();

    // Not available on this host: 0x80000008.
    virtual ZLV_RESULT RequestDispatcher(const QString& path, uint32_t flags);
    static ZLV_RESULT MountVolume(const QString& volume);
    static ZLV_RESULT UnmountVolume(const QString& volume);

    int GetState() const { return m_State; }
    QString GetSocketPath() const { return m_SocketPath; }

    // The process-wide thread of asynchronous sends.
    static CSendThread& m_Thread;

private:
    ZLV_RESULT Fail(ZLV_RESULT code);

    int m_State = STATE_IDLE;
    QString m_SocketPath;
    int m_Socket = -1;
    QString m_PrivateDir;   // made by InitAsClient for a socket of its own choosing
};
