"""radiusConfig end to end: the real server in a sandbox of hardware type 1 (its port mapping is
not the identity) with the protocol-daemon stand-ins; the 802.1X stand-in's control socket shows
the requests it got and its state, and scripts refusals. Runs inside tv-sandbox (root)."""
import glob
import json
import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from switchtest import CONFIG, PRIVATE_LOG, SOURCE, Server, log_lines, request, wait_for  # noqa: E402

CONTROL = "/tmp/.tvStandin-802.1x.ctl"
# Type 1: external port number -> the name the daemons know it by ("eth" + number).
EXTERNAL_PORTS = range(1, 9)
KEYS = ("first-shared-key", "second-shared-key", "third-shared-key")


def control(line):
    """One line to the stand-in's control socket; its answer lines."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect(CONTROL)
        s.sendall((line + "\n").encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return data.decode().splitlines()


def requests_since(mark):
    return [l.split()[1:] for l in control("dump") if l.startswith("request ")][mark:]


def request_count():
    return len(requests_since(0))


def dump_state():
    lines = control("dump")
    servers = [l.split()[1] for l in lines if l.startswith("server ")]
    ports = {l.split()[1]: l.split()[2] for l in lines if l.startswith("port ")}
    system = [l for l in lines if l.startswith("system ")][0]
    return servers, ports, system


def radius(enable, ip="192.0.2.10", key=KEYS[0], ports=5, enable_value=None):
    return {"radius_enable": enable if enable_value is None else enable_value, "radius_ip": ip, "radius_port": 1812,
            "radius_key": key, "radius_max_retries": 3, "radius_timeout": 5, "radius_switchports": ports}


def set_radius(**args):
    return request("setRadiusConfig %s" % json.dumps({"body": radius(**args)}))


class Radius(unittest.TestCase):
    """Cases run in name order on one server."""

    @classmethod
    def setUpClass(cls):
        cls.daemons = subprocess.Popen([os.path.join(SOURCE, "platform", "protocol-daemons", "tv-protocol-daemons")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_for(lambda: os.path.exists("/tmp/zebosInitDone"), timeout=30)
        # An older file: radius_enable as an integer.
        os.makedirs(CONFIG, exist_ok=True)
        with open(CONFIG + "radiusConfig.json", "w") as f:
            json.dump(radius(True, ip="192.0.2.1", key=KEYS[2], ports=0, enable_value=1), f)
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.daemons.terminate()
        cls.daemons.wait(timeout=20)

    def test_1_older_file_is_read_and_stored_back_with_a_boolean(self):
        servers, _, system = dump_state()
        self.assertEqual(servers, ["192.0.2.1"])
        self.assertIn("auth=1", system)
        body = request("getRadiusConfig")["body"]
        self.assertIs(body["radius_enable"], True)
        set_radius(enable=True, ip="192.0.2.1", key=KEYS[2], ports=0)
        with open(CONFIG + "radiusConfig.json") as f:
            self.assertIs(json.load(f)["radius_enable"], True)

    def test_2_bitmap_enables_external_ports_by_number(self):
        mark = request_count()
        reply = set_radius(enable=True, ports=5)
        self.assertEqual(reply["header"]["errorNumber"], 0, reply["header"])
        got = requests_since(mark)
        # A changed server: the old one goes first, then the sequence.
        self.assertEqual(got[0], ["545", "192.0.2.1"])
        self.assertEqual(got[1], ["544", "192.0.2.10"])
        self.assertEqual(got[2], ["539"])
        port_requests = {r[1]: r[0] for r in got[3:]}
        self.assertEqual(port_requests, {"eth%d" % n: ("503" if n in (1, 3) else "512") for n in EXTERNAL_PORTS})
        servers, ports, _ = dump_state()
        self.assertEqual(servers, ["192.0.2.10"])
        self.assertEqual(ports["eth1"], "control=3")
        self.assertEqual(ports["eth3"], "control=3")
        self.assertEqual(ports["eth2"], "control=2")

    def test_3_a_refused_request_fails_the_set_and_changes_nothing(self):
        control("rule 544 code -2999")
        try:
            reply = set_radius(enable=True, ip="192.0.2.20", key=KEYS[1], ports=2)
        finally:
            control("clear")
        self.assertFalse(reply["header"]["success"])
        events = [row for row in log_lines(PRIVATE_LOG) if row[1] == "35043"]
        self.assertTrue(events)
        self.assertIn("smi_8021x_add_radius_server", events[-1][2])
        self.assertIn("AUTH_API_SET_ERROR", events[-1][2])
        body = request("getRadiusConfig")["body"]
        self.assertEqual(body["radius_ip"], "192.0.2.10")
        self.assertEqual(body["radius_switchports"], 5)
        with open(CONFIG + "radiusConfig.json") as f:
            self.assertEqual(json.load(f)["radius_ip"], "192.0.2.10")

    def test_4_disable_unsets_every_port_then_system_auth_then_the_server(self):
        # The refused add above had deleted 192.0.2.10 first: add it again.
        self.assertEqual(set_radius(enable=True, ports=5)["header"]["errorNumber"], 0)
        mark = request_count()
        reply = set_radius(enable=False, ip="198.51.100.1", ports=5)
        self.assertEqual(reply["header"]["errorNumber"], 0, reply["header"])
        got = requests_since(mark)
        self.assertEqual(sorted(r[1] for r in got[:-2]), sorted("eth%d" % n for n in EXTERNAL_PORTS))
        self.assertTrue(all(r[0] == "512" for r in got[:-2]))
        # The server deleted is the one the daemon was given, not the request's.
        self.assertEqual(got[-2:], [["540"], ["545", "192.0.2.10"]])
        servers, ports, system = dump_state()
        self.assertEqual(servers, [])
        self.assertIn("auth=0", system)
        self.assertTrue(all(v == "control=2" for v in ports.values()))

    def test_5_no_key_in_a_log_file(self):
        texts = []
        for path in glob.glob("/tmp/logs/*") + ["/tmp/server.out"] + glob.glob("/run/tvSandbox/records/*"):
            with open(path, errors="replace") as f:
                texts.append(f.read())
        for key in KEYS:
            self.assertNotIn(key, "\n".join(texts))


if __name__ == "__main__":
    unittest.main(verbosity=2)
