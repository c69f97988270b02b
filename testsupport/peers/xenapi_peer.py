#!/usr/bin/env python3
"""The XenServer management API for tests: an XML-RPC server on a VM table, behind nginx.

    xenapi_peer.py PORT TABLE JOURNAL

TABLE is a JSON file:
  {"session": "<the one valid session reference>",
   "vms": {"<ref>": {"uuid", "name_label", "power_state", "memory_dynamic_max", "VCPUs_max",
                     "HVM_boot_policy", "is_control_domain", "VBDs": [refs], "VIFs": [refs]}},
   "vbds": {"<ref>": {"type": "Disk"|"CD", "VDI": ref, "userdevice": name}},
   "vdis": {"<ref>": {"uuid", "image": path of its bytes, "plug_fails": bool}},
   "vifs": {"<ref>": {"network": ref}}, "networks": {"<ref>": {"bridge": name}}}
Every call is appended to JOURNAL as one JSON line {"method", "args"} (the session left out; a
call with another session is answered SESSION_INVALID and journalled as "session": "invalid").
VBD.plug links /dev/<userdevice> to the image of the VBD's VDI; VBD.unplug removes the link.
Values follow the API: answers {"Status": "Success", "Value": ...} or {"Status": "Failure",
"ErrorDescription": [...]}; numbers of int64 fields travel as strings.
"""
import itertools
import json
import os
import sys
from xmlrpc.server import SimpleXMLRPCRequestHandler, SimpleXMLRPCServer

PORT, TABLE, JOURNAL = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(TABLE) as f:
    table = json.load(f)
new_refs = itertools.count(1)


def journal(entry):
    with open(JOURNAL, "a") as f:
        f.write(json.dumps(entry) + "\n")


def ok(value=""):
    return {"Status": "Success", "Value": value}


def fail(*description):
    return {"Status": "Failure", "ErrorDescription": list(description)}


def field(kind, name):
    def get(ref):
        if ref not in table[kind]:
            return fail("HANDLE_INVALID", ref)
        return ok(table[kind][ref][name])
    return get


def by_uuid(kind):
    def get(uuid):
        for ref, record in table[kind].items():
            if record["uuid"] == uuid:
                return ok(ref)
        return fail("UUID_INVALID", uuid)
    return get


def vm_record(ref):
    if ref not in table["vms"]:
        return fail("HANDLE_INVALID", ref)
    vm = table["vms"][ref]
    return ok({"uuid": vm["uuid"], "name_label": vm["name_label"]})


def vbd_create(record):
    ref = "OpaqueRef:vbd-new-%d" % next(new_refs)
    table["vbds"][ref] = {"type": record["type"], "VDI": record["VDI"], "userdevice": record["userdevice"],
                          "mode": record["mode"], "plugged": False}
    table["vms"][record["VM"]]["VBDs"].append(ref)
    return ok(ref)


def vbd_plug(ref):
    vbd = table["vbds"][ref]
    vdi = table["vdis"][vbd["VDI"]]
    if vdi.get("plug_fails"):
        return fail("SR_BACKEND_FAILURE", vdi["uuid"])
    os.symlink(vdi["image"], "/dev/" + vbd["userdevice"])
    vbd["plugged"] = True
    return ok()


def vbd_unplug(ref):
    vbd = table["vbds"][ref]
    if not vbd.get("plugged"):
        return fail("DEVICE_ALREADY_DETACHED", ref)
    os.unlink("/dev/" + vbd["userdevice"])
    vbd["plugged"] = False
    return ok()


def vbd_destroy(ref):
    if table["vbds"].get(ref, {}).get("plugged"):
        return fail("OPERATION_NOT_ALLOWED", ref)
    table["vbds"].pop(ref, None)
    for vm in table["vms"].values():
        if ref in vm["VBDs"]:
            vm["VBDs"].remove(ref)
    return ok()


METHODS = {
    "session.logout": lambda: ok(),
    "VM.get_all": lambda: ok(list(table["vms"])),
    "VM.get_uuid": field("vms", "uuid"),
    "VM.get_record": vm_record,
    "VM.get_by_uuid": by_uuid("vms"),
    "VM.get_is_control_domain": field("vms", "is_control_domain"),
    "VM.get_power_state": field("vms", "power_state"),
    "VM.get_memory_dynamic_max": field("vms", "memory_dynamic_max"),
    "VM.get_VCPUs_max": field("vms", "VCPUs_max"),
    "VM.get_HVM_boot_policy": field("vms", "HVM_boot_policy"),
    "VM.get_VBDs": lambda ref: ok(list(table["vms"][ref]["VBDs"])),
    "VM.get_VIFs": field("vms", "VIFs"),
    "VBD.get_type": field("vbds", "type"),
    "VBD.get_VDI": field("vbds", "VDI"),
    "VBD.get_userdevice": field("vbds", "userdevice"),
    "VBD.create": vbd_create,
    "VBD.plug": vbd_plug,
    "VBD.unplug": vbd_unplug,
    "VBD.destroy": vbd_destroy,
    "VDI.get_uuid": field("vdis", "uuid"),
    "VDI.get_by_uuid": by_uuid("vdis"),
    "VIF.get_network": field("vifs", "network"),
    "network.get_bridge": field("networks", "bridge"),
}


class Server(SimpleXMLRPCServer):
    def _dispatch(self, method, params):
        session, args = params[0], list(params[1:])
        if session != table["session"]:
            journal({"method": method, "args": args, "session": "invalid"})
            return fail("SESSION_INVALID", "")
        journal({"method": method, "args": args})
        if method not in METHODS:
            return fail("MESSAGE_METHOD_UNKNOWN", method)
        return METHODS[method](*args)


class Handler(SimpleXMLRPCRequestHandler):
    rpc_paths = ("/",)

    def log_message(self, *args):
        pass


server = Server(("127.0.0.1", PORT), requestHandler=Handler, logRequests=False, allow_none=True)
print("ready", flush=True)
server.serve_forever()
