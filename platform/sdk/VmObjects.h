#pragma once
// The objects behind the SDK's handles and the table that names them.

#include "platform/sdk/ZlvSdkVm.h"

#include <QDomDocument>
#include <QList>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace sdk {

struct Object {
    virtual ~Object() = default;
};

// A job finishes when it is made; it only carries the result.
struct Job : Object {
    explicit Job(SdkResult r) : result(r) {}
    SdkResult result;
};

struct Vm : Object {
    QString uri;
    QString name;
    QString pendingText;   // what the next commit defines
    bool editing = false;
    QString lastConfig;    // the persistent XML the last refresh read
    unsigned state = ZVS_UNKNOWN;
};

// One boot device: a device kind, its index among the devices of that kind, its place in the
// boot sequence and whether it boots at all.
struct BootEntry {
    int type = 0;
    unsigned index = 0;
    unsigned sequence = 0;
    bool inUse = false;
};

struct VmCfg : Object {
    std::shared_ptr<Vm> vm;
    QDomDocument doc;      // the domain; boot orders and the SDK's own settings held apart
    QList<BootEntry> boot;
    unsigned state = ZVS_UNKNOWN;
};

// A device names its element by kind and position, so that it follows edits of its configuration.
struct VmDev : Object {
    std::shared_ptr<VmCfg> cfg;
    int kind = 0;
    unsigned index = 0;
    bool removed = false;
};

struct BootDev : Object {
    std::shared_ptr<VmCfg> cfg;
    int entry = 0;
};

struct VmInfo : Object {
    unsigned state = ZVS_UNKNOWN;
};

// The SDK's session with the local dispatcher; none is made without a login.
struct Server : Object {
    std::atomic<bool> connected{false};
};

class Handles {
public:
    ZLV_HANDLE add(std::shared_ptr<Object> object);
    template <typename T>
    std::shared_ptr<T> get(ZLV_HANDLE handle) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(handle);
        return it == m_entries.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second.object);
    }
    SdkResult addRef(ZLV_HANDLE handle);
    SdkResult release(ZLV_HANDLE handle);
    // Handles that hold at least one reference.
    size_t count() const;

private:
    struct Entry {
        std::shared_ptr<Object> object;
        unsigned refs;
    };
    mutable std::mutex m_mutex;
    std::map<ZLV_HANDLE, Entry> m_entries;
    ZLV_HANDLE m_next = 1;
};

Handles& handles();

} // namespace sdk
