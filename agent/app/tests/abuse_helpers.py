# Helpers of hostshifter_abuse_test.sh: the administrator's login and what the attacks share.
import os
import struct
import time

from ioc_client import (CONTROL_PING, SERVICE_CONTROL, SERVICE_XMLCMD, IocClient, encode_frame,
                        make_packet)

ADMIN_PASSWORD = "Adm1n-pass"


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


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
