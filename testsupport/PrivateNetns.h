#pragma once
// A fresh network namespace for the calling thread, for the object's life: only a loopback
// interface, down and without addresses unless LoopbackUp brings it up (127.0.0.1). Threads and
// programs the thread starts meanwhile live there too. Needs root (ZLV_SKIP_UNLESS_SANDBOX).
//
//     PrivateNetns netns;
//     ASSERT_TRUE(netns.error().isEmpty()) << qPrintable(netns.error());

#include <QString>

class PrivateNetns {
public:
    enum Loopback { LoopbackDown, LoopbackUp };

    explicit PrivateNetns(Loopback loopback = LoopbackDown);
    ~PrivateNetns();
    PrivateNetns(const PrivateNetns&) = delete;
    PrivateNetns& operator=(const PrivateNetns&) = delete;

    QString error() const { return m_error; }

private:
    QString m_error;
    int m_homeFd = -1;
};
