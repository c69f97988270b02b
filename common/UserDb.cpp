#include "common/UserDb.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

// Records larger than this are treated as a failed lookup rather than grown without bound.
constexpr size_t kMaxBuffer = 1 << 20;

size_t initialSize(int which)
{
    long n = sysconf(which);
    return n > 0 ? size_t(n) : 16384;
}

template <typename Record, typename Lookup>
bool lookup(size_t size, Record& record, int* error, Lookup call)
{
    std::vector<char> buffer(size);
    for (;;) {
        Record* result = nullptr;
        int rc = call(&record, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE && buffer.size() < kMaxBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == 0 && result)
            return true;
        if (error)
            *error = rc;
        errno = rc;
        return false;
    }
}

// The buffer dies with lookup(), so the fields are copied out inside the callback.
template <typename Lookup>
bool fetchUser(UserDb::User& out, int* error, Lookup call)
{
    struct passwd pw;
    return lookup(initialSize(_SC_GETPW_R_SIZE_MAX), pw, error,
                  [&](passwd* rec, char* buf, size_t len, passwd** res) {
                      int rc = call(rec, buf, len, res);
                      if (rc == 0 && *res) {
                          out.name = QByteArray(rec->pw_name);
                          out.home = QByteArray(rec->pw_dir ? rec->pw_dir : "");
                          out.uid = rec->pw_uid;
                          out.gid = rec->pw_gid;
                      }
                      return rc;
                  });
}

template <typename Lookup>
bool fetchGroup(UserDb::Group& out, int* error, Lookup call)
{
    struct group gr;
    return lookup(initialSize(_SC_GETGR_R_SIZE_MAX), gr, error,
                  [&](group* rec, char* buf, size_t len, group** res) {
                      int rc = call(rec, buf, len, res);
                      if (rc == 0 && *res) {
                          out.name = QByteArray(rec->gr_name);
                          out.gid = rec->gr_gid;
                          out.members.clear();
                          for (char** m = rec->gr_mem; m && *m; ++m)
                              out.members.append(QByteArray(*m));
                      }
                      return rc;
                  });
}

bool nameCanExist(const QByteArray& name, int* error)
{
    if (!name.isEmpty() && name.size() <= UserDb::maxNameBytes() && !name.contains('\0'))
        return true;
    if (error)
        *error = 0;
    errno = 0;
    return false;
}

} // namespace

namespace UserDb {

int maxNameBytes()
{
    // The system's bound counts the terminating zero.
    static const int bytes = [] {
        const long n = sysconf(_SC_LOGIN_NAME_MAX);
        return n > 1 ? int(qMin<long>(n - 1, 256)) : 256;
    }();
    return bytes;
}

bool userByName(const QByteArray& name, User& out, int* error)
{
    if (!nameCanExist(name, error))
        return false;
    return fetchUser(out, error, [&](passwd* r, char* b, size_t n, passwd** res) {
        return getpwnam_r(name.constData(), r, b, n, res);
    });
}

bool userById(uid_t uid, User& out, int* error)
{
    return fetchUser(out, error, [&](passwd* r, char* b, size_t n, passwd** res) {
        return getpwuid_r(uid, r, b, n, res);
    });
}

bool groupByName(const QByteArray& name, Group& out, int* error)
{
    if (!nameCanExist(name, error))
        return false;
    return fetchGroup(out, error, [&](group* r, char* b, size_t n, group** res) {
        return getgrnam_r(name.constData(), r, b, n, res);
    });
}

bool groupById(gid_t gid, Group& out, int* error)
{
    return fetchGroup(out, error, [&](group* r, char* b, size_t n, group** res) {
        return getgrgid_r(gid, r, b, n, res);
    });
}

} // namespace UserDb
