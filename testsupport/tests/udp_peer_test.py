"""The python UDP peer against what it must agree with: the constants' seeds, the vector file that the
C++ side reproduces too, the datagram rules, and its own agent role pairing its client role."""

import os
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
import udp_peer as u  # noqa: E402

VECTORS = os.path.join(HERE, "..", "peers", "fixtures", "spake2-p256-vectors.json")


class Spake2Test(unittest.TestCase):
    def test_blinding_points_come_from_their_seeds(self):
        self.assertEqual(u.generate_constant(b"1.2.840.10045.3.1.7 point generation seed (M)").hex(), u.M_HEX)
        self.assertEqual(u.generate_constant(b"1.2.840.10045.3.1.7 point generation seed (N)").hex(), u.N_HEX)

    def test_every_vector_is_reproduced(self):
        self.assertEqual(u.check_vectors(VECTORS), [])

    def test_only_the_same_passcode_agrees(self):
        a = u.Spake2(u.ROLE_A, u.derive_w(b"123456"), b"id", b"", b"n")
        right = u.Spake2(u.ROLE_B, u.derive_w(b"123456"), b"id", b"", b"n")
        wrong = u.Spake2(u.ROLE_B, u.derive_w(b"123457"), b"id", b"", b"n")
        self.assertEqual(a.finish(right.share)["cB"], right.finish(a.share)["cB"])
        self.assertNotEqual(a.finish(wrong.share)["cB"], wrong.finish(a.share)["cB"])
        with self.assertRaises(u.PairingError):
            a.finish(b"\x04" + bytes(64))


class DatagramTest(unittest.TestCase):
    def have_the(self):
        return u.Datagram(u.PLUGIN_PASSCODE, u.HAVE_THE, bytes(16), 0, 1, ("0.0.0.0", 1620), ("0.0.0.0", 0),
                          {u.ITEM_NONCE: b"n" * 16, u.ITEM_CONFIRMATION: b"c" * 32, u.ITEM_SHARE: b"s" * 65})

    def test_round_trip(self):
        d = u.Datagram.parse(self.have_the().encode(), ("10.0.0.2", 40000))
        self.assertEqual(d.items[u.ITEM_SHARE], b"s" * 65)
        self.assertEqual(d.reply_address(), ("10.0.0.2", 1620))

    def test_drops(self):
        good = self.have_the().encode()
        for bad in (good[:43], good[:-1], b"ZUDQ" + good[4:], good + b"\x01\x00\x10\x00" + bytes(16),
                    good + b"\x99\x00" + (1200 - len(good) - 3).to_bytes(2, "little") + bytes(1200 - len(good) - 3)):
            with self.assertRaises(u.Malformed):
                u.Datagram.parse(bad, ("10.0.0.2", 1))


class RolesTest(unittest.TestCase):
    def test_agent_pairs_client_over_loopback(self):
        client = u.UdpClient("127.0.0.1", 0, ["127.0.0.1"], b"123456")
        agent = u.UdpAgent("127.0.0.1", 0, ["127.0.0.1"], "src", 1622, b"\xab" * 32, client_port=client.port)
        client.peer_port = agent.port
        agent_events = []

        def serve():
            for event in agent.run(10, permit=b"123456"):
                agent_events.append(event)
                if event["event"] == "have-the" and event["valid"]:
                    return

        thread = threading.Thread(target=serve)
        thread.start()
        try:
            connect = next(e for e in client.run(10) if e["event"] == "connect-me")
        finally:
            thread.join()
            client.close()
            agent.close()
        paired = [e for e in agent_events if e["event"] == "have-the"]
        self.assertTrue(paired and paired[0]["valid"])
        self.assertEqual(connect["ke"], paired[0]["ke"])
        self.assertEqual(connect["fingerprint"], "ab" * 32)


if __name__ == "__main__":
    unittest.main()
