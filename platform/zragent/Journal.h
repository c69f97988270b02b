#pragma once
// The journal: one JSON object per line for every call and every delivered event, written to the
// file that ZLV_ZRAGENT_JOURNAL names when the backend is chosen. Secrets appear as "***".
//
//     {"call":"ZlvZRVMigration_SetVmName","args":[5,"Win7"],"rc":0}
//     {"call":"ZlvZRVMigration_GetType","args":[5],"rc":0,"out":[3]}
//     {"event":12,"to":"migration","params":[1,134217728],"delivered":true}
//
// Handles are numbers; a string out-value read with a null buffer shows the size it needs.

#include "platform/zragent/CallRecord.h"
#include "platform/zragent/Objects.h"

#include <mutex>
#include <string>

namespace zrv {

class Journal {
public:
    ~Journal();
    // Closes the current file and opens this one for appending; an empty path journals nothing.
    void open(const std::string& path);
    void call(const CallRecord& call, ZLV_INT32 rc);
    bool isOpen();
    void event(const Event& event, Kind target, bool delivered);

private:
    static constexpr size_t kHeldBytes = 4u << 20;

    void write(const std::string& line);
    void writeAll(const std::string& line);

    std::mutex m_mutex;
    int m_fd = -1;
    std::string m_held;
};

// JSON text of a string: quoted and escaped; bytes that are not UTF-8 become \u00XX.
std::string jsonString(const char* data, size_t size);

} // namespace zrv
