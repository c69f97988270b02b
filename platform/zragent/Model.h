#pragma once
// The objects the model backend hands out and the description of the source computer it answers
// from. Every value an object answers is a named property; setters write the same names.
// Header-only, so that a backend built outside the library can make and read them.

#include "platform/zragent/Objects.h"

#include "common/Logger.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zrv {

// Some texts are passwords: a text's bytes are overwritten before its memory is given back.
struct Prop {
    enum Type { Number, Text };
    Type type = Number;
    uint64_t number = 0;     // negative values in two's complement
    std::string text;

    Prop() = default;
    Prop(const Prop& other) : type(other.type), number(other.number), text(other.text) {}
    Prop& operator=(const Prop& other)
    {
        if (this != &other) {
            wipeString(text);
            type = other.type;
            number = other.number;
            text = other.text;
        }
        return *this;
    }
    ~Prop() { wipeString(text); }

    static Prop of(uint64_t n) { Prop p; p.number = n; return p; }
    static Prop of(std::string s) { Prop p; p.type = Text; p.text = std::move(s); return p; }
    // The number a text holds ("0x8000000", "-3"); false when it holds none.
    bool toNumber(uint64_t& out) const
    {
        if (type == Number) {
            out = number;
            return true;
        }
        if (text.empty())
            return false;
        char* end = nullptr;
        errno = 0;
        if (text[0] == '-')
            out = uint64_t(strtoll(text.c_str(), &end, 0));
        else
            out = strtoull(text.c_str(), &end, 0);
        return errno == 0 && end && *end == '\0';
    }
};
using Props = std::map<std::string, Prop>;

struct PropHolder {
    virtual ~PropHolder() = default;
    Props props;
    bool has(const char* name) const { return props.count(name) != 0; }
};

struct SObject : Object, PropHolder {
    explicit SObject(Kind k, Props p = {}) : Object(k) { props = std::move(p); }
};

struct SList : Object {
    explicit SList(std::vector<std::shared_ptr<Object>> i) : Object(Kind::List), items(std::move(i)) {}
    const std::vector<std::shared_ptr<Object>> items;
};

// A partition (layout) of a disk, or a dynamic or LVM volume.
struct SVolume : SObject {
    explicit SVolume(Props p) : SObject(Kind::Volume, std::move(p)) {}
    std::vector<std::shared_ptr<SObject>> osList;
    ZLV_UINT32 selection = ZLV_TERNARY_TRUE;
};

struct SDisk : SObject {
    explicit SDisk(Props p) : SObject(Kind::Disk, std::move(p)) {}
    std::vector<std::shared_ptr<SVolume>> layouts;
    ZLV_UINT32 ownSelection = ZLV_TERNARY_TRUE;   // a disk without layouts
    // That of its layouts: undefined when they differ.
    ZLV_UINT32 selection() const;
    void select(bool on);
};

// Who-is-here information of a discovered agent, or of the sender of a passcode request.
struct SUdpInfo : SObject {
    explicit SUdpInfo(Props p) : SObject(Kind::UdpWhoIsHereInfo, std::move(p)) {}
    std::shared_ptr<SObject> endpoint;
    std::shared_ptr<SObject> iam;
};

struct SSysCfg : Object {
    SSysCfg() : Object(Kind::SysCfg) {}
    std::shared_ptr<SObject> vmOs;
    std::vector<std::shared_ptr<SDisk>> disks;
    std::vector<std::shared_ptr<SVolume>> volumes;
    std::string hostName; // the source computer's name as its agent reported it
};

struct SMigration;
struct SUdpPlugin;

struct SAgent : SObject {
    SAgent() : SObject(Kind::Agent) {}
    std::shared_ptr<SSysCfg> sysCfg;
    std::shared_ptr<SObject> authInfo;
    std::shared_ptr<SObject> peerInfo;
    std::shared_ptr<SUdpPlugin> plugins[2];
    std::vector<std::weak_ptr<SMigration>> migrations;
};

struct SMigration : MigrationBase, PropHolder {
    SMigration(std::shared_ptr<SAgent> a, ZLV_INT32 s) : agent(std::move(a)), side(s) {}
    // Connection and state follow the notifications and state events the callback is given.
    void delivered(const Event& event) override
    {
        if (event.type == ZRV_EVENT_MIGRATION_NOTIFY && event.params.size() >= 2) {
            const auto notification = ZLV_INT32(event.params[0].number);
            if (notification == MN_CONNECT)
                connected = uint32_t(event.params[1].number) == ZRV_STATUS_SUCCESS;
            else if (notification == MN_DISCONNECT)
                connected = false;
        } else if (event.type == ZRV_EVENT_MIGRATION_STATE && !event.params.empty()) {
            state = ZLV_INT32(event.params[0].number);
        }
    }

    const std::shared_ptr<SAgent> agent;
    const ZLV_INT32 side;
    bool computerCreated = false;
    std::atomic<bool> connected{false};
    std::atomic<ZLV_INT32> state{0};
};

struct SUdpPlugin : UdpPluginBase {
    using UdpPluginBase::UdpPluginBase;
    std::string passcode;
};

struct VolumeSpec {
    Props props;
    std::vector<Props> os;
};

struct DiskSpec {
    Props props;
    std::vector<VolumeSpec> layouts;
};

// The disks and volumes a reading of the source computer finds.
struct SourceSpec {
    std::vector<DiskSpec> disks;
    std::vector<VolumeSpec> volumes;
};

// The source computer as the model backend describes it: its plain properties, its nested objects
// and its disks and volumes.
struct SourceComputer {
    Props computer;                       // the source computer's plain properties
    Props os, user, compatibility, auth;  // its nested objects
    std::vector<DiskSpec> disks;
    std::vector<VolumeSpec> volumes;
};

// ---- Reading a description ----

inline std::string textOf(const Prop& p)
{
    return p.type == Prop::Text ? p.text : std::to_string(p.number);
}

// The number a property holds, or the default when there is none. A text that holds no number
// is a fault of the description and logged.
inline bool numberOf(const Props& props, const char* name, uint64_t def, uint64_t& out)
{
    const auto it = props.find(name);
    out = def;
    if (it == props.end())
        return true;
    if (it->second.toNumber(out))
        return true;
    log_release("", "ZRAgent", 0, "Error: scenario: property '%s' holds '%s', not a number", name,
                it->second.text.c_str());
    return false;
}

inline uint64_t numberOr(const Props& props, const char* name, uint64_t def)
{
    uint64_t value;
    return numberOf(props, name, def, value) ? value : def;
}

inline bool isSelected(ZLV_UINT32 selection)
{
    return selection == ZLV_TERNARY_TRUE;
}

inline ZLV_UINT32 selectionOf(const Props& props)
{
    if (props.count("selection"))
        return ZLV_UINT32(numberOr(props, "selection", ZLV_TERNARY_TRUE));
    return numberOr(props, "selected", 1) ? ZLV_TERNARY_TRUE : ZLV_TERNARY_FALSE;
}

inline std::shared_ptr<SVolume> makeVolume(const VolumeSpec& spec)
{
    auto volume = std::make_shared<SVolume>(spec.props);
    volume->selection = selectionOf(spec.props);
    for (const Props& os : spec.os)
        volume->osList.push_back(std::make_shared<SObject>(Kind::OsInfo, os));
    return volume;
}

// A system configuration of these disks and volumes, with their selections as described.
inline std::shared_ptr<SSysCfg> makeSysCfg(const Props& os, const std::vector<DiskSpec>& disks,
                                           const std::vector<VolumeSpec>& volumes)
{
    auto sysCfg = std::make_shared<SSysCfg>();
    sysCfg->vmOs = std::make_shared<SObject>(Kind::OsInfo, os);
    for (const DiskSpec& spec : disks) {
        auto disk = std::make_shared<SDisk>(spec.props);
        disk->ownSelection = selectionOf(spec.props);
        for (const VolumeSpec& layout : spec.layouts)
            disk->layouts.push_back(makeVolume(layout));
        sysCfg->disks.push_back(disk);
    }
    for (const VolumeSpec& volume : volumes)
        sysCfg->volumes.push_back(makeVolume(volume));
    return sysCfg;
}

} // namespace zrv
