#pragma once
// The model backend: the objects of the library and their plain values over a description of the
// source computer (Model.h). Setters store what they are given and getters answer it back, or the
// description's value, or a default. The live backend derives from it for what needs no network;
// the tests' scripted backend wraps it.

#include "platform/zragent/IZrAgentBackend.h"
#include "platform/zragent/Model.h"

#include <memory>
#include <mutex>

namespace zrv {

class ModelBackend : public IZrAgentBackend {
public:
    explicit ModelBackend(SourceComputer source) : m_source(std::move(source)) {}

    // Every backend call; the bodies are in ModelBackend.cpp.
#include "platform/zragent/ModelMethods.inc"

private:
    // The operations most calls are: a named property of the object of a kind behind the handle.
    ZLV_INT32 getNumber(ZRV_HANDLE h, Kind kind, const char* prop, uint64_t def, Out& out);
    ZLV_INT32 getString(ZRV_HANDLE h, Kind kind, const char* prop, Out& out);
    ZLV_INT32 setNumber(ZRV_HANDLE h, Kind kind, const char* prop, int64_t value);
    ZLV_INT32 setString(ZRV_HANDLE h, Kind kind, const char* prop, const char* value);
    // Marks the property (when one is named) on an object of that kind.
    ZLV_INT32 action(ZRV_HANDLE h, Kind kind, const char* prop);

    ZLV_INT32 numberOfObject(const Object* object, const char* prop, uint64_t def, Out& out);
    ZLV_INT32 agentChild(ZRV_HANDLE hAgent, const char* which, Out& out);
    ZLV_INT32 migrationFlag(ZRV_HANDLE hMigration, const char* which, Out& out);
    ZLV_INT32 migrationChild(ZRV_HANDLE hMigration, const char* which, Out& out);
    ZLV_INT32 computerStep(ZRV_HANDLE hMigration, const char* step);
    ZLV_INT32 udpInfoChild(ZRV_HANDLE hInfo, bool endpoint, Out& out);
    ZLV_INT32 list(Out& out, std::vector<std::shared_ptr<Object>> items);
    ZLV_INT32 registerHandler(ZRV_HANDLE h, Kind kind, ZRV_EVENT_CALLBACK_FN callback, void* user);
    ZLV_INT32 paramNumber(ZRV_HANDLE hParam, Out& out);
    std::shared_ptr<SSysCfg> sysCfgOf(SAgent& agent);

    std::mutex m_mutex;   // the objects' properties; not held by the calls that may wait for a callback
    const SourceComputer m_source;
};

} // namespace zrv
