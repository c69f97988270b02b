#pragma once
// Reentrant lookups in the user and group databases, with buffers that grow to fit the record.

#include <QByteArray>
#include <QList>

#include <sys/types.h>

namespace UserDb {

struct User {
    QByteArray name;
    QByteArray home;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct Group {
    QByteArray name;
    QList<QByteArray> members;
    gid_t gid = 0;
};

// The longest user or group name the system allows, in bytes (at most 256).
int maxNameBytes();

// Each returns true when the entry exists; otherwise false with *error the lookup's code
// (0 for "no such entry"), errno set to it as well. A name longer than maxNameBytes(), or one
// holding a zero byte, is no entry: it never reaches the system's lookup, which may not bound it.
bool userByName(const QByteArray& name, User& out, int* error = nullptr);
bool userById(uid_t uid, User& out, int* error = nullptr);
bool groupByName(const QByteArray& name, Group& out, int* error = nullptr);
bool groupById(gid_t gid, Group& out, int* error = nullptr);

} // namespace UserDb
