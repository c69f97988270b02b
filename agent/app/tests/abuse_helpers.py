# Helpers of hostshifter_abuse_test.sh: the administrator's login and what the attacks share.
import os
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
