#pragma once
// The checkout and the build folder stay reachable when a test covers a folder that holds them
// (a tmpfs over /tmp, /run or /var/log while the checkout lies there): test programs, their
// libraries and fixtures are found by absolute paths compiled into the build.
//
//     KeptPaths kept("/tmp");          // before the fork: only system calls are left for later
//     kept.open();                     // in the mount namespace, before covering /tmp
//     mount("tmpfs", "/tmp", ...);
//     kept.restore();                  // binds each kept folder back into the new /tmp
//
// open() and restore() make only system calls, so a child forked from a threaded test may use them.

#include <QByteArray>
#include <QList>

#include <vector>

class KeptPaths {
public:
    // The kept folders strictly under `where` (after symbolic links are resolved on both sides),
    // and of `also` those under it as well (a test's own folder there, say).
    explicit KeptPaths(const QByteArray& where, const QList<QByteArray>& also = {});
    ~KeptPaths();
    KeptPaths(const KeptPaths&) = delete;
    KeptPaths& operator=(const KeptPaths&) = delete;

    bool isEmpty() const { return m_paths.empty(); }
    // False with errno set and *failed naming the folder.
    bool open(const char** failed);
    bool restore(const char** failed);

    // The checkout and the build folder of this test program, resolved.
    static QList<QByteArray> all();

private:
    std::vector<QByteArray> m_paths;     // kept folders, parents before their children
    std::vector<QByteArray> m_folders;   // every folder restore() makes, parents first
    std::vector<int> m_fds;
};
