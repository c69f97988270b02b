// Reading a scenario file (the format is described in scenario-format.md beside this file).

#include "platform/zragent/testing/Scenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zrv {

namespace {

// Collects the first fault with the path of the value it is in.
class Reader {
public:
    // Empty until the first fault; parseScenario hands it to the caller when reading fails.
    QString error;

    // The result is false in every case, so checks can end in "return fail(...)" or "ok ||
    // fail(...)". A later fault never replaces the first one.
    bool fail(const QString& where, const QString& what)
    {
        if (error.isEmpty())
            error = where + ": " + what;
        return false;
    }

    // Turns one JSON value into a number or a string: true becomes 1, false 0. Null, arrays and
    // objects are refused, which is why callers must keep nested keys away from it.
    bool prop(const QString& where, const QJsonValue& v, Prop& out)
    {
        if (v.isBool()) {
            out = Prop::of(uint64_t(v.toBool() ? 1 : 0));
            return true;
        }
        if (v.isString()) {
            out = Prop::of(v.toString().toStdString());
            return true;
        }
        if (v.isDouble()) {
            const double d = v.toDouble();
            // Equality with the floor lets 3 and 3.0 through and stops 3.5.
            if (d != std::floor(d) || d < -9.3e18 || d > 1.85e19)
                return fail(where, "not a whole number in range");
            // A negative number goes through int64_t, since converting a negative double straight
            // to an unsigned type is undefined. So -1 is kept as 64 set bits, and a later cast to
            // 32 bits gives -1 again.
            out = Prop::of(d < 0 ? uint64_t(int64_t(d)) : uint64_t(d));
            return true;
        }
        return fail(where, "must be a number, a string or a boolean");
    }

    // The plain values of an object; keys listed in nested are left to the caller.
    bool props(const QString& where, const QJsonValue& v, Props& out, const QSet<QString>& nested = {})
    {
        // A missing key arrives as undefined and is fine, leaving out as it was; a null in place
        // of the whole object is a fault.
        if (!v.isObject())
            return v.isUndefined() || fail(where, "must be an object");
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            // A null value counts as a key not given, so no entry is made for it.
            if (nested.contains(it.key()) || it.value().isNull())
                continue;
            Prop p;
            if (!prop(where + "." + it.key(), it.value(), p))
                return false;
            out[it.key().toStdString()] = p;
        }
        return true;
    }

    // A missing key leaves out untouched, so callers pass an empty array. Null is not the same as
    // missing here and is refused.
    bool list(const QString& where, const QJsonValue& v, QJsonArray& out)
    {
        if (v.isUndefined())
            return true;
        if (!v.isArray())
            return fail(where, "must be an array");
        out = v.toArray();
        return true;
    }

    // A top-level section: an object, or nothing (empty).
    bool section(const QString& where, const QJsonValue& v, QJsonObject& out)
    {
        if (v.isUndefined())
            return true;
        if (!v.isObject())
            return fail(where, "must be an object");
        out = v.toObject();
        return true;
    }

    // Keeps a misspelt key from being silently ignored. Objects read through props alone get no
    // such check: their unknown keys are stored like the others.
    bool onlyKeys(const QString& where, const QJsonObject& o, const QSet<QString>& allowed)
    {
        for (const QString& key : o.keys()) {
            if (!allowed.contains(key))
                return fail(where, "unknown key '" + key + "'");
        }
        return true;
    }

    // Reads a volume, or a layout of a disk, which has the same form. "os" is held back from props
    // because it is an array, and is then read as a list of plain objects.
    bool volume(const QString& where, const QJsonValue& v, VolumeSpec& out)
    {
        QJsonArray os;
        if (!props(where, v, out.props, {"os"}) || !list(where + ".os", v.toObject().value("os"), os))
            return false;
        for (int k = 0; k < os.size(); ++k) {
            Props p;
            if (!props(QString("%1.os[%2]").arg(where).arg(k), os[k], p))
                return false;
            out.os.push_back(p);
        }
        return true;
    }

    // Serves both the source itself and each of its later readings; at is the path put before the
    // messages, as in "source.disks[0].layouts[1].os[0]". After a fault the output lists may be
    // partly filled, which does no harm as parseScenario then drops them.
    bool disksAndVolumes(const QString& at, const QJsonObject& o, std::vector<DiskSpec>& outDisks,
                         std::vector<VolumeSpec>& outVolumes)
    {
        QJsonArray disks, volumes;
        if (!list(at + ".disks", o.value("disks"), disks) || !list(at + ".volumes", o.value("volumes"), volumes))
            return false;
        for (int d = 0; d < disks.size(); ++d) {
            const QString where = QString("%1.disks[%2]").arg(at).arg(d);
            DiskSpec disk;
            QJsonArray layouts;
            if (!props(where, disks[d], disk.props, {"layouts"})
                || !list(where + ".layouts", disks[d].toObject().value("layouts"), layouts))
                return false;
            for (int l = 0; l < layouts.size(); ++l) {
                VolumeSpec layout;
                if (!volume(QString("%1.layouts[%2]").arg(where).arg(l), layouts[l], layout))
                    return false;
                disk.layouts.push_back(layout);
            }
            outDisks.push_back(disk);
        }
        for (int k = 0; k < volumes.size(); ++k) {
            VolumeSpec volume;
            // The local variable hides the method of the same name, hence this->.
            if (!this->volume(QString("%1.volumes[%2]").arg(at).arg(k), volumes[k], volume))
                return false;
            outVolumes.push_back(volume);
        }
        return true;
    }

    bool source(const QJsonValue& v, Scenario& s)
    {
        QJsonObject o;
        if (!section("source", v, o))
            return false;
        if (!onlyKeys("source", o, {"computer", "disks", "volumes", "reinit"}))
            return false;
        const QJsonValue computer = o.value("computer");
        // If "computer" is missing or no object, this is an empty object and the nested lookups
        // below give undefined. The first props call still sees the original value and refuses a
        // wrong type.
        const QJsonObject c = computer.toObject();
        if (!props("source.computer", computer, s.computer, {"os", "user", "compatibility", "auth"})
            || !props("source.computer.os", c.value("os"), s.os)
            || !props("source.computer.user", c.value("user"), s.user)
            || !props("source.computer.compatibility", c.value("compatibility"), s.compatibility)
            || !props("source.computer.auth", c.value("auth"), s.auth))
            return false;
        if (!disksAndVolumes("source", o, s.disks, s.volumes))
            return false;
        QJsonArray reinit;
        if (!list("source.reinit", o.value("reinit"), reinit))
            return false;
        // Each entry stands alone: one with "disks" but no "volumes" describes a reading without
        // volumes, not one that keeps the earlier ones.
        for (int r = 0; r < reinit.size(); ++r) {
            const QString where = QString("source.reinit[%1]").arg(r);
            QJsonObject entry;
            if (!section(where, reinit[r], entry) || !onlyKeys(where, entry, {"disks", "volumes"}))
                return false;
            SourceSpec spec;
            if (!disksAndVolumes(where, entry, spec.disks, spec.volumes))
                return false;
            s.reinit.push_back(spec);
        }
        return true;
    }

    // Checks a key of the form "Function" or "Function#n". The backend finds its script by
    // comparing text, so a wrong name would otherwise just never match.
    bool function(const QString& where, const QString& key)
    {
        const QString name = key.section('#', 0, 0);
        if (!knownFunction(name.toStdString()))
            return fail(where, "unknown function '" + name + "'");
        bool numbered = true;
        // Everything after the first '#' must be one number. "Name#", "Name#0" and "Name#2#3" all
        // fail: toUInt gives 0 for text it cannot read, and calls are counted from 1.
        if (key.contains('#') && (key.section('#', 1).toUInt(&numbered) == 0 || !numbered))
            return fail(where, "'" + key + "': the call number must be 1 or more");
        return true;
    }

    bool results(const QJsonValue& v, Scenario& s)
    {
        QJsonObject o;
        if (!section("results", v, o))
            return false;
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QString where = "results." + it.key();
            if (!function("results", it.key()))
                return false;
            if (!it.value().isObject())
                return fail(where, "must be an object with \"rc\" and \"out\"");
            const QJsonObject r = it.value().toObject();
            Override entry;
            // The code returned when the entry has no "rc".
            uint64_t rc = 0;
            if (!onlyKeys(where, r, {"rc", "out"}))
                return false;
            if (r.contains("rc") && !number(where + ".rc", r.value("rc"), rc))
                return false;
            // By way of 32 unsigned bits, a code can be written signed or unsigned: -2147483647
            // and 2147483649 both end as 0x80000001, a negative code and so a failure to the
            // backend.
            entry.rc = ZLV_INT32(uint32_t(rc));
            const QJsonValue out = r.value("out");
            // A single value may stand without its array. A missing "out" would also be wrapped
            // into an array of one, so the loop below tests for undefined to leave the list empty.
            const QJsonArray outs = out.isArray() ? out.toArray() : QJsonArray{out};
            for (int k = 0; k < outs.size() && !out.isUndefined(); ++k) {
                Prop p;
                if (!prop(QString("%1.out[%2]").arg(where).arg(k), outs[k], p))
                    return false;
                entry.out.push_back(p);
            }
            // Stored under the full key, "#n" included, because the backend looks for the numbered
            // key before the plain one.
            s.results[it.key().toStdString()] = entry;
        }
        return true;
    }

    // A missing value is a fault here, since prop refuses undefined; this is what makes "event"
    // and similar values required. Booleans pass as 1 or 0.
    bool number(const QString& where, const QJsonValue& v, uint64_t& out)
    {
        Prop p;
        if (!prop(where, v, p))
            return false;
        return p.toNumber(out) || fail(where, "not a number");
    }

    // Accepts a short and a long form. The short one leaves the type at its default, the migration
    // notification: [3, 1, 250] gives the parameters 3 and 1 and a delay of 250 ms.
    bool notification(const QString& where, const QJsonValue& v, Notification& n)
    {
        uint64_t value = 0;
        if (v.isArray()) {
            // [notification, status, delay]: a client notification of the migration.
            const QJsonArray a = v.toArray();
            if (a.size() < 2 || a.size() > 3)
                return fail(where, "must be [notification, status, delay_ms]");
            for (int k = 0; k < 2; ++k) {
                if (!number(QString("%1[%2]").arg(where).arg(k), a[k], value))
                    return false;
                n.params.push_back(value);
            }
            if (a.size() == 3 && !number(where + "[2]", a[2], value))
                return false;
            // Without a third element, value still holds the status, so the size is asked again
            // rather than value used.
            n.delayMs = a.size() == 3 ? uint32_t(value) : 0;
            return true;
        }
        if (!v.isObject())
            return fail(where, "must be [notification, status, delay_ms] or {\"event\", \"params\", \"delay_ms\"}");
        const QJsonObject o = v.toObject();
        if (!onlyKeys(where, o, {"event", "params", "delay_ms"}) || !number(where + ".event", o.value("event"), value))
            return false;
        n.type = ZLV_INT32(value);
        QJsonArray params;
        if (!list(where + ".params", o.value("params"), params))
            return false;
        for (int k = 0; k < params.size(); ++k) {
            if (!number(QString("%1.params[%2]").arg(where).arg(k), params[k], value))
                return false;
            n.params.push_back(value);
        }
        if (o.contains("delay_ms") && !number(where + ".delay_ms", o.value("delay_ms"), value))
            return false;
        // The same care as above: value may hold the last parameter or the event type.
        n.delayMs = o.contains("delay_ms") ? uint32_t(value) : 0;
        return true;
    }

    bool notify(const QJsonValue& v, Scenario& s)
    {
        QJsonObject o;
        if (!section("notify", v, o))
            return false;
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QString where = "notify." + it.key();
            QJsonArray entries;
            if (!function("notify", it.key()) || !list(where, it.value(), entries))
                return false;
            // The entry is made even for an empty list. An empty "Function#2" thus silences the
            // second call, as it is found before a plain "Function".
            std::vector<Notification>& out = s.notify[it.key().toStdString()];
            for (int k = 0; k < entries.size(); ++k) {
                Notification n;
                if (!notification(QString("%1[%2]").arg(where).arg(k), entries[k], n))
                    return false;
                out.push_back(n);
            }
        }
        return true;
    }

    bool udp(const QJsonValue& v, Scenario& s)
    {
        QJsonObject o;
        if (!section("udp", v, o))
            return false;
        if (!onlyKeys("udp", o, {"whoishere", "passcode"}))
            return false;
        // Entries of both lists are kept as plain values without a check of their keys; the
        // backend picks out by name those it uses.
        for (const QString& key : {QString("whoishere"), QString("passcode")}) {
            QJsonArray entries;
            if (!list("udp." + key, o.value(key), entries))
                return false;
            for (int k = 0; k < entries.size(); ++k) {
                Props p;
                if (!props(QString("udp.%1[%2]").arg(key).arg(k), entries[k], p))
                    return false;
                (key == "whoishere" ? s.whoIsHere : s.passcodeRequests).push_back(p);
            }
        }
        return true;
    }
};

} // namespace

// If the file cannot be opened, the error is the system's text alone, without the path, and the
// scenario is left as it was.
bool loadScenario(const std::string& path, Scenario& scenario, std::string& error)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString().toStdString();
        return false;
    }
    return parseScenario(file.readAll(), scenario, error);
}

bool parseScenario(const QByteArray& bytes, Scenario& scenario, std::string& error)
{
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError) {
        error = QString("%1 at offset %2").arg(parse.errorString()).arg(parse.offset).toStdString();
        return false;
    }
    if (!doc.isObject()) {
        error = "the scenario must be a JSON object";
        return false;
    }
    const QJsonObject o = doc.object();
    Reader r;
    // Filled apart from the caller's scenario, which is replaced only once everything has been
    // read; a fault leaves it unchanged.
    Scenario s;
    // The && chain stops at the first fault, so the sections are reported in this order, whatever
    // their order in the file: with faults in both "udp" and "source", the message names "source".
    const bool ok = r.onlyKeys("scenario", o, {"source", "results", "notify", "udp"}) && r.source(o.value("source"), s)
                    && r.results(o.value("results"), s) && r.notify(o.value("notify"), s) && r.udp(o.value("udp"), s);
    if (!ok) {
        error = r.error.toStdString();
        return false;
    }
    scenario = std::move(s);
    return true;
}

} // namespace zrv
