#pragma once
// What the scenario backend knows: the scenario file as read, and the objects it hands out.
// Every value an object answers is a named property; setters write the same names.

#include "platform/zragent/Objects.h"

#include <atomic>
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
    bool toNumber(uint64_t& out) const;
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
    void delivered(const Event& event) override;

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

// An event a call sets off: after delayMs, of this type with these parameters.
struct Notification {
    ZLV_INT32 type = ZRV_EVENT_MIGRATION_NOTIFY;
    std::vector<uint64_t> params;
    uint32_t delayMs = 0;
};

struct Override {
    ZLV_INT32 rc = ZRV_S_OK;
    std::vector<Prop> out;   // in the order of the call's out values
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

struct Scenario {
    Props computer;                       // the source computer's plain properties
    Props os, user, compatibility, auth;  // its nested objects
    std::vector<DiskSpec> disks;
    std::vector<VolumeSpec> volumes;
    // What each InitializeComputer reads anew, in turn (the last one again once they are used up).
    std::vector<SourceSpec> reinit;
    std::map<std::string, Override> results;             // by "Function" or "Function#n"
    std::map<std::string, std::vector<Notification>> notify;
    std::vector<Props> whoIsHere, passcodeRequests;
};

// Reads a scenario file; false with a message naming the place of the fault.
bool loadScenario(const std::string& path, Scenario& scenario, std::string& error);

} // namespace zrv
