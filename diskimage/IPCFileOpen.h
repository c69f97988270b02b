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
    DiskImageResult InitAsClient(const QString& socketPath);
    // Accepts only a sender running as root or as this process's user.
    DiskImageResult ReceiveDescriptor(const QString& path, uint32_t flags, int* fd);
    DiskImageResult InitAsServer(const QString& socketPath);
    // With a mode other than IPCFO_BLOCKING the object must be on the heap: it then belongs to
    // m_Thread, which closes and deletes it after the send.
    DiskImageResult OpenAndSend(const QString& path, uint32_t flags, IPCFO_BLOCK mode);
    void Close();

    // Not available on this host: 0x80000008.
    virtual DiskImageResult RequestDispatcher(const QString& path, uint32_t flags);
    static DiskImageResult MountVolume(const QString& volume);
    static DiskImageResult UnmountVolume(const QString& volume);

    int GetState() const { return m_State; }
    QString GetSocketPath() const { return m_SocketPath; }

    // The process-wide thread of asynchronous sends.
    static CSendThread& m_Thread;

private:
    DiskImageResult Fail(DiskImageResult code);

    int m_State = STATE_IDLE;
    QString m_SocketPath;
    int m_Socket = -1;
    QString m_PrivateDir;   // made by InitAsClient for a socket of its own choosing
};
