# Helpers of hostshifter_abuse_test.sh: the administrator's login and what the attacks share.
import os
import sys
import struct
import time

from ioc_client import (CONTROL_PING, ROLE_CLIENT, SERVICE_CONTROL, SERVICE_XMLCMD, IocClient, encode_frame,
                        encode_preamble, make_packet, parse_packet)

ADMIN_PASSWORD = "Adm1n-pass"
# The administrator's login, and one with a wrong password.
ADMIN = {"AuthType": "1", "UserName": "admin1", "Password": ADMIN_PASSWORD}
WRONG = {"AuthType": "1", "UserName": "admin1", "Password": "wrong"}


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def connect_from(source, timeout=60):
    """A TLS connection to the agent from that loopback address."""
    client = IocClient("127.0.0.1", 1622, tls=True, timeout=timeout, source=source)
    client.connect()
    return client


def admin_login(password=ADMIN_PASSWORD, source="127.0.0.1", timeout=90):
    """admin1 logs in from the administrator's address and leaves; exits the test when refused."""
    client = IocClient("127.0.0.1", 1622, tls=True, timeout=timeout, source=source)
    client.connect()
    try:
        status = client.login({"AuthType": "1", "UserName": "admin1", "Password": password}, timeout)
    finally:
        client.close()
    if status != "0x8000000":
        raise SystemExit("the administrator's login was refused: %s" % status)


def lookup_latency(timeout=10.0, source="127.0.0.9"):
    """Seconds from a who-is-here to the agent's answer; None when none came within `timeout`."""
    from udp_peer import IAM_ANSWER, UdpClient
    client = UdpClient(source, 0, ["127.0.0.1"])
    start = time.monotonic()
    try:
        for event in client.run(timeout, lookup=True):
            if event["event"] == "iam" and event["type"] == IAM_ANSWER:
                return time.monotonic() - start
    finally:
        client.close()
    return None


def lookup_bound(samples=5):
    """What a who-is-here answer may take now: a quarter of a second, or a few times what it took
    just before on a loaded machine (answers on an idle one take a few milliseconds), never near
    the two seconds a refused login or a stuck disk holds a worker."""
    baseline = []
    for _ in range(samples):
        took = lookup_latency()
        if took is None:
            raise SystemExit("no answer to a who-is-here before the attack")
        baseline.append(took)
    return min(1.0, max(0.25, 4 * max(baseline)))


def logins_among(agent, log, flood, kinds, seconds, sources, logins, every, warm):
    """Starts one abuse_flood.py per (kind, connections per source) of `kinds` for `seconds`, and
    `warm` seconds later the administrator logs in `logins` times, one every `every` seconds, each
    on a fresh connection given 10 s, while the agent's memory and descriptors are sampled. Prints
    what it saw; returns the logins' times (None: failed), the strangers' counts and the agent's
    growth."""
    import json
    import subprocess
    import threading
    pid_file = lambda name: "/proc/%d/%s" % (agent, name)
    limit = int([l.split()[4] for l in open(pid_file("limits")) if l.startswith("Max open files")][0])
    rss = lambda: int([l.split()[1] for l in open(pid_file("status")) if l.startswith("VmRSS:")][0])
    descriptors = lambda: len(os.listdir(pid_file("fd")))
    # What a login loads (PAM's modules) is no growth of the strangers'.
    admin_login()
    base_rss, base_fds, base_log = rss(), descriptors(), os.path.getsize(log)
    strangers = [subprocess.Popen([sys.executable, flood, kind, str(seconds), "127.0.0.1", "1622"] + sources * per_source,
                                  stdout=subprocess.PIPE, text=True) for kind, per_source in kinds]
    peak = {"rss": base_rss, "fds": base_fds}
    stop = threading.Event()
    timeline = []   # growth and descriptors every 5 s

    def sample():
        n = 0
        while not stop.wait(0.2):
            now_rss, now_fds = rss(), descriptors()
            peak["rss"] = max(peak["rss"], now_rss)
            peak["fds"] = max(peak["fds"], now_fds)
            n += 1
            if n % 25 == 0:
                timeline.append("+%d KiB %d" % (now_rss - base_rss, now_fds))
    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    start = time.monotonic()
    time.sleep(warm)
    took = []
    for i in range(logins):
        begun = time.monotonic()
        try:
            admin_login(timeout=10)
            took.append(time.monotonic() - begun)
        except (SystemExit, OSError, ConnectionError) as e:
            took.append(None)
            print("login %d failed after %.1f s: %s" % (i + 1, time.monotonic() - begun, e))
        time.sleep(max(0.0, start + warm + every * (i + 1) - time.monotonic()))
    seen = {"log": os.path.getsize(log) - base_log, "seconds": time.monotonic() - start}
    stop.set()
    sampler.join()
    stats = [json.loads(s.communicate(timeout=150)[0].strip().splitlines()[-1]) for s in strangers]
    seen.update(rss=peak["rss"] - base_rss, fds=peak["fds"], limit=limit, fds_before=base_fds)
    print("administrator's logins: %s s" % ", ".join("-" if t is None else "%.1f" % t for t in took))
    print("strangers: %s" % stats)
    print("agent every 5 s: %s" % ", ".join(timeline))
    print("agent: memory +%d KiB, descriptors %d (limit %d, %d before), log +%d bytes in %.0f s" % (
        seen["rss"], seen["fds"], limit, base_fds, seen["log"], seen["seconds"]))
    return took, stats, seen
