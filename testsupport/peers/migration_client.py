#!/usr/bin/env python3
"""The migration client of a whole session, written from docs/ioc-protocol.md (python3 standard
library): it logs in to the agent, asks for its computer (120), selects every partition and every
LVM logical volume (but the partitions that hold LVM physical volumes, whose volumes go on their own),
begins the migration (75), asks for the next item (84) until none is left, then resumes (78) and
finishes (81) the session, answering the agent's remote disk image requests on the same connection
meanwhile. Each image is kept in IMAGES/{UUID}.img.

With --physical-volumes it selects the partitions that hold LVM physical volumes alone (copied as
raw sectors) and no logical volume. With --disk NUMBER (repeated) it selects those disks' partitions
alone, and no logical volume. With --capture it copies the selection as a disk capture
instead (34): for each disk with a selected partition, rdi_peer.py builds its image on the agent's
disk clone port, and the client waits for the agent's word (48 copied, 15 failed); then 36.

    migration_client.py HOST PORT --images DIR --user NAME --password-file FILE [--tls] [--pin FP]
                        [--timeout SECONDS] [--physical-volumes] [--disk NUMBER]... [--capture]
                        [--with-physical-volumes] [--hold-at BYTES --hold-marker FILE] [--abort-on FILE]

With --with-physical-volumes the partitions that hold physical volumes are selected beside the
others. With --hold-at the capture's builder holds its answer once BYTES are written (its id in the
marker file) until it gets SIGUSR1; with --abort-on the client sends an abort (24) as soon as the
file exists, the builder still holding.

Prints one JSON line: "status" (the last answer's, "0x..."), "description" (its error text), "step"
(the request it answered), "disks" ({disk number: image file}), "lvm" (the image file of the LVM
volumes, or null), "bytes_written". Exit 0 when the migration finished, 2 when the agent refused or
failed a step, 1 when the connection failed.
"""

import argparse
import json
import os
import queue
import subprocess
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ioc_client import SERVICE_RMDI, SERVICE_XMLCMD, IocClient, make_packet, parse_packet  # noqa: E402
from rdi_peer import ImageDirectory, decode_request, encode_reply, STATUS_FAILED  # noqa: E402

SUCCESS = "0x8000000"
NOTHING_TO_MIGRATE = "0x8B1704A"
LVM_IMAGE = "c49d8571-a94c-4d45-b52a-d2e6d17e94e2"   # the LVM set's image (rdi_peer names files in lower case)
LVM_PHYSICAL_VOLUME = 0x8E
EXTENDED = (0x05, 0x0F, 0x85)
SYSTEM_CONFIG, BEGIN, RESUME, FINISH, NEXT = 120, 75, 78, 81, 84
CAPTURE, CAPTURE_END, DISK_CLONED, CLONE_FAILED, ABORT = 34, 36, 48, 15, 24
# The answer of each request is of the next type (but a capture's); the agent's progress packets
# (2) are answers too.
ANSWER = {SYSTEM_CONFIG: 121, BEGIN: 76, RESUME: 79, FINISH: 82, NEXT: 85, CAPTURE: 34}


class Session:
    """One connection: XML answers go to a queue, image requests are answered at once."""

    def __init__(self, client, images):
        self.client = client
        self.images = images
        self.answers = queue.Queue()
        self.number = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                package = self.client.recv_package()
            except Exception as e:  # noqa: BLE001 - any end of the connection ends the session
                print("migration_client: the connection ended: %r" % e, file=sys.stderr)
                self.answers.put(None)
                return
            if package.service == SERVICE_XMLCMD and package.buffers:
                packet = parse_packet(package.buffers[0].decode("utf-8"))
                if packet and packet["submit"] == 2:
                    self.answers.put(packet)
            elif package.service == SERVICE_RMDI and package.buffers and not package.response_to:
                try:
                    code, image, payload = decode_request(package.buffers[0], True)
                    reply = self.images.handle_image(image, code, payload, package.buffers)
                except Exception as e:  # noqa: BLE001 - a request it cannot serve fails alone
                    print("migration_client: %s" % e, file=sys.stderr)
                    reply = [encode_reply(0, True, STATUS_FAILED)]
                self.client.send_package(SERVICE_RMDI, reply, response_to=package.package_id)

    def request(self, ptype, body=None, timeout=600.0):
        """The answer to one request (its fields, as parse_packet gives them), matched by type and
        number; None when the connection ended or no answer came in time."""
        number = self.send(ptype, body)
        return self._next(lambda packet: packet["type"] == ANSWER[ptype] and packet["number"] == number, timeout)

    def send(self, ptype, body=None):
        """A request, whose number it returns."""
        self.number += 1
        self.client.send_command(make_packet(ptype, number=self.number, body=body))
        return self.number

    def wait_for(self, types, timeout):
        """The next packet the agent sends of one of the types; None when none came in time."""
        return self._next(lambda packet: packet["type"] in types, timeout)

    def _next(self, wanted, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                packet = self.answers.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                return None
            if packet is None or wanted(packet):
                return packet


def as_list(value):
    if value in (None, ""):
        return []
    return value if isinstance(value, list) else [value]


def selection(config, physical_volumes=False, only_disks=None, with_physical_volumes=False):
    """DiskList and VolumeList of everything the agent's computer has (or of its physical volumes'
    partitions alone, or of the disks numbered ONLY_DISKS alone), and the image UUIDs of the disks
    with a selected partition."""
    disks, images = [], {}
    for disk in as_list(config.get("SysDisk")):
        if disk.get("Type") not in ("0", "2"):
            continue
        if only_disks and disk.get("Number") not in only_disks:
            continue
        partitions = []
        for volume in as_list(disk.get("SysVolume")):
            kind = int(volume.get("PartitionType") or 0)
            if physical_volumes:
                chosen = kind == LVM_PHYSICAL_VOLUME
            else:
                chosen = kind not in EXTENDED and (with_physical_volumes or kind != LVM_PHYSICAL_VOLUME)
            partitions.append({"Number": volume.get("Number"), "Selected": 1 if chosen else 0})
        if not any(p["Selected"] for p in partitions):
            continue
        image = str(uuid.uuid4())
        images[disk.get("Number")] = image
        disks.append({"Uuid": "{%s}" % image, "Type": disk.get("Type"), "Number": disk.get("Number"),
                      "Partitions": {"Partition": partitions}})
    volumes = [] if physical_volumes or only_disks else [
        {"Kind": 2, "Name": volume.get("LvmName"), "Selected": 1} for volume in as_list(config.get("SysVolume"))]
    return {"DiskList": {"Disk": disks}, "VolumeList": {"Volume": volumes}}, images


def capture(session, result, body, images, args):
    """The disks of BODY copied by a capture, one builder after the other."""
    answer = session.request(CAPTURE, body={"DiskList": body["DiskList"]}, timeout=120)
    if not answer or "port" not in answer["params"]:
        return answer, "capture"
    peer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rdi_peer.py")
    try:
        for number, image in images.items():
            command = [sys.executable, peer, "--connect", "%s:%d" % (args.host, answer["params"]["port"]),
                       "--level", "1" if args.tls else "0", "--type", "2", "--uuid", image,
                       "--image", os.path.join(args.images, "{%s}.img" % image)]
            if args.pin:
                command += ["--pin", args.pin]
            if args.hold_at is not None:
                command += ["--hold-at", str(args.hold_at), "--hold-marker", args.hold_marker]
            builder = subprocess.Popen(command, stdout=subprocess.PIPE)
            if args.abort_on:
                # The abort goes on the session while the builder may hold: it is not waited for.
                while builder.poll() is None and not os.path.exists(args.abort_on):
                    time.sleep(0.02)
                if builder.poll() is None:
                    session.send(ABORT)
                    result["aborted"] = True
            builder.stdout_bytes = builder.communicate(timeout=3600)[0]
            said = session.wait_for((DISK_CLONED, CLONE_FAILED), timeout=120)
            if not said or said["type"] == CLONE_FAILED:
                return said, "capture of disk %s" % number
            if said["params"].get("uuid", "").lower() != "{%s}" % image:
                return dict(said, error="0x8000001", description="48 names %s" % said["params"].get("uuid")), \
                    "capture of disk %s" % number
            if builder.returncode != 0 or not json.loads(builder.stdout_bytes or b"{}").get("closed"):
                return dict(said, error="0x8000001", description="the image of disk %s was not closed" % number), \
                    "capture of disk %s" % number
            result["bytes_written"] = result.get("bytes_written", 0) + json.loads(builder.stdout_bytes)["bytes_written"]
        return said, "capture"
    finally:
        session.send(CAPTURE_END)


def migrate(session, result, args):
    answer = session.request(SYSTEM_CONFIG, timeout=120)
    if not answer or answer["error"] != SUCCESS:
        return answer, "configuration"
    body, images = selection(answer["body"].get("SysConfig") or {}, args.physical_volumes,
                             [str(number) for number in args.disk or []], args.with_physical_volumes)
    result["disks"] = {number: "{%s}.img" % image for number, image in images.items()}
    if args.capture:
        return capture(session, result, body, images, args)
    if body["VolumeList"]["Volume"]:
        result["lvm"] = "{%s}.img" % LVM_IMAGE
    answer = session.request(BEGIN, body=body, timeout=600)
    if not answer or answer["error"] != SUCCESS:
        return answer, "begin"
    info = {"RsmMigrationInfo": {"SessionId": answer["body"].get("RsmMigrationInfo", {}).get("SessionId", "")}}
    while True:
        answer = session.request(NEXT, body=info, timeout=3600)
        if not answer or answer["error"] == NOTHING_TO_MIGRATE:
            break
        if answer["error"] != SUCCESS:
            return answer, "next"
    if answer is None:
        return None, "next"
    # The agent leaves a session whose items are done interrupted: resumed, it finishes.
    for ptype, step in ((RESUME, "resume"), (FINISH, "finish")):
        answer = session.request(ptype, body=info, timeout=600)
        if not answer or answer["error"] != SUCCESS:
            return answer, step
    return answer, "finish"


def main(argv=None):
    parser = argparse.ArgumentParser(description="migration client of a whole session")
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("--images", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--pin")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--physical-volumes", action="store_true",
                        help="select the partitions that hold LVM physical volumes alone")
    parser.add_argument("--disk", type=int, action="append", help="select this disk's partitions alone")
    parser.add_argument("--with-physical-volumes", action="store_true",
                        help="select the partitions that hold physical volumes too, as raw sectors")
    parser.add_argument("--capture", action="store_true", help="copy by a disk capture (34), not a migration")
    parser.add_argument("--hold-at", type=int, metavar="BYTES",
                        help="capture: the builder holds its answer once BYTES are written, until SIGUSR1")
    parser.add_argument("--hold-marker", metavar="FILE", help="with --hold-at: the builder's id, once it holds")
    parser.add_argument("--abort-on", metavar="FILE", help="capture: abort (24) once FILE exists")
    args = parser.parse_args(argv)
    with open(args.password_file, encoding="utf-8") as f:
        password = f.read().rstrip("\n")
    client = IocClient(args.host, args.port, tls=args.tls, pin=args.pin, timeout=args.timeout)
    try:
        client.connect()
    except OSError as e:
        print(json.dumps({"status": None, "description": str(e), "step": "connect"}))
        return 1
    result = {"disks": {}, "lvm": None}
    try:
        status = client.login({"AuthType": 1, "UserName": args.user, "Password": password}, timeout=args.timeout)
        if status != SUCCESS:
            result.update(status=status, description="", step="login")
            print(json.dumps(result))
            return 2
        images = ImageDirectory(args.images)
        session = Session(client, images)
        answer, step = migrate(session, result, args)
        result["bytes_written"] = result.get("bytes_written", 0) + images.bytes_written
        result["step"] = step
        result["status"] = answer["error"] if answer else None
        result["description"] = answer["description"] if answer else "the connection ended"
        print(json.dumps(result), flush=True)
        if not answer:
            return 1
        return 0 if answer["error"] == SUCCESS and step in ("finish", "capture") else 2
    finally:
        client.close()


if __name__ == "__main__":
    sys.exit(main())
