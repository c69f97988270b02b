"""The python IOChannel client against a bare server socket: how its connection ends."""

import os
import socket
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
import ioc_client as c  # noqa: E402


class CloseTest(unittest.TestCase):
    def test_a_large_last_frame_arrives_whole_though_a_ping_was_never_read(self):
        # The server pings, then reads slowly: the client is done sending (its last frame still
        # partly in its socket) with the ping unread. A close that resets the connection would
        # drop the end of the frame.
        listener = socket.create_server(("127.0.0.1", 0))
        frame = c.encode_frame(c.SERVICE_XMLCMD, [b"x" * (16 << 20)], 1)
        got = {}

        def serve():
            conn, _ = listener.accept()
            with conn:
                conn.sendall(c.encode_preamble(c.ROLE_SERVER))
                conn.sendall(c.encode_frame(c.SERVICE_CONTROL, [c.struct.pack("<I", c.CONTROL_PING)], 0))
                time.sleep(0.5)
                total = 0
                try:
                    while True:
                        chunk = conn.recv(1 << 16)
                        if not chunk:
                            break
                        total += len(chunk)
                        time.sleep(0.0005)
                except ConnectionResetError:
                    got["reset"] = True
                got["bytes"] = total

        server = threading.Thread(target=serve)
        server.start()
        client = c.IocClient("127.0.0.1", listener.getsockname()[1], timeout=60)
        client.connect()
        client.send_raw(frame)
        client.close()
        server.join(120)
        listener.close()
        self.assertNotIn("reset", got)
        self.assertEqual(got.get("bytes"), c.PREAMBLE.size + len(frame))


if __name__ == "__main__":
    unittest.main()
