"""basicSettings, profinetConfig and topologyConfig over "/tmp/jsonSocket" with the real server
in a sandbox: the pn-device peer plays the daemon's side of the management segment, objects-fdb
reads the chip's address table. The board type (TV_HARDWARE_TYPE) picks the cases that apply.
Runs inside tv-sandbox (root, private /tmp, /run, /data, /dev/shm and netns)."""
import csv
import json
import os
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from switchtest import (BUILD, CONFIG, FACTORY, PRIVATE_LOG, Peer, SERVER, SOCKET, Server, log_lines,  # noqa: E402
                        ping_from_a_peer_namespace, request, wait_for)

TYPE = int(os.environ.get("TV_HARDWARE_TYPE", "1"))
FDB = os.path.join(BUILD, "tests", "objects", "bin", "objects-fdb")
ICMP_IGNORE = "/proc/sys/net/ipv4/icmp_echo_ignore_all"
DCP_IDENTIFY = "01:0e:cf:00:00:00"
DCP_HELLO = "01:0e:cf:00:00:01"
PROFINET_ROW = 32

# Front ports by port index (index: external number) and the CPU port index of each board.
BOARDS = {
    1: ({0: 8, 1: 7, 2: 5, 3: 6, 4: 3, 5: 4, 6: 1, 7: 2}, 8),
    12: ({0: 5, 1: 6, 2: 1, 3: 4, 4: 3, 6: 2}, 5),
    13: ({i: i for i in range(1, 11)}, 0),
}
FRONT, CPU = BOARDS[TYPE]


def set_object(name, body):
    return request("set%s %s" % (name, json.dumps({"body": body})))


def get_body(name):
    reply = request("get" + name)
    assert reply["header"]["errorNumber"] == 0, reply["header"]
    return reply["body"]


def read_json(path):
    with open(path) as f:
        return json.load(f)


def private_codes():
    return [field for row in log_lines(PRIVATE_LOG) for field in row]


def dcp_entries():
    out = subprocess.run([FDB], capture_output=True, text=True, timeout=10, check=True).stdout
    rows = [json.loads(line) for line in out.splitlines()]
    return {r["mac"]: r["portVec"] for r in rows if r["mac"] in (DCP_IDENTIFY, DCP_HELLO)}


def ports(dcp, numbers=None):
    """A "ports" array; dcp is one flag for all, or a set of the numbers that are off."""
    numbers = sorted(FRONT.values()) if numbers is None else numbers
    off = dcp if isinstance(dcp, set) else (set() if dcp else set(numbers))
    return [{"portNumber": n, "portName": "", "dcpStatus": n not in off} for n in numbers]


def form_b(use, name, dcp=True):
    return {"useProfinet": use, "arStatus": "", "deviceName": name, "ports": ports(dcp)}


class Objects(unittest.TestCase):
    """Cases run in name order: the last ones restart the server."""

    @classmethod
    def setUpClass(cls):
        cls.peer = Peer()
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        if cls.server:
            assert cls.server.stop() == 0
        cls.peer.close()

    def restart(self, before=None):
        self.assertEqual(self.server.stop(), 0)
        self.server = None
        if before:
            before()
        type(self).server = self.server = Server()

    def test_a_first_start_regenerates_the_profinet_files(self):
        self.check_regenerated()

    def check_regenerated(self):
        factory = read_json(FACTORY + "profinetConfig.json")
        working = read_json(CONFIG + "profinetConfig.json")
        numbers = [p["portNumber"] for p in factory["ports"]]
        self.assertEqual(sorted(numbers), sorted(FRONT.values()))
        self.assertTrue(factory["useProfinet"])
        self.assertTrue(all(p["dcpStatus"] for p in factory["ports"]))
        self.assertFalse(working["useProfinet"])
        self.assertTrue(all(p["dcpStatus"] for p in working["ports"]), "a fresh device forwards DCP")
        self.assertFalse(get_body("ProfinetConfig")["useProfinet"])
        if TYPE == 1:
            self.assertEqual(dcp_entries(), {})

    @unittest.skipUnless(TYPE == 1, "board type 1")
    def test_b_profinet_forms(self):
        name = iter("station-%d" % i for i in range(100))
        element = {"portNumber": 1, "portName": "", "dcpStatus": True}
        cases = [
            # (what, body maker, accepted, PROFINET on afterwards)
            ("a: all six", lambda n: {"useProfinet": False, "arStatus": "", "deviceName": n, "controllerMac": "",
                                       "controller": "", "ports": ports(True)}, True, False),
            ("b: four", lambda n: form_b(True, n), True, True),
            ("b: off", lambda n: form_b(False, n), True, False),
            ("c: no useProfinet asks for on", lambda n: {"arStatus": "", "deviceName": n, "controllerMac": "",
                                                          "controller": "", "ports": ports(True)}, True, True),
            ("b with an extra member", lambda n: dict(form_b(False, n), extra=1), False, True),
            ("b without ports", lambda n: {k: v for k, v in form_b(False, n).items() if k != "ports"}, False, True),
            ("useProfinet as text", lambda n: dict(form_b(False, n), useProfinet="false"), False, True),
            ("element with an extra key", lambda n: dict(form_b(False, n), ports=[dict(element, vlan=1)]), False, True),
            ("element without dcpStatus", lambda n: dict(form_b(False, n), ports=[{"portNumber": 1, "portName": ""}]),
             False, True),
            ("portNumber as text", lambda n: dict(form_b(False, n), ports=[dict(element, portNumber="1")]), False, True),
            ("a good element, then a bad one", lambda n: dict(form_b(False, n), ports=[element, 5]), False, True),
        ]
        after = get_body("ProfinetConfig")
        for what, make, accepted, on_after in cases:
            with self.subTest(what):
                before = after
                station = next(name)
                reply = set_object("ProfinetConfig", make(station))
                after = get_body("ProfinetConfig")
                if accepted:
                    self.assertNotEqual(reply["header"]["errorNumber"], 100 + PROFINET_ROW, reply["header"])
                    self.assertEqual(after["deviceName"], station)
                    self.assertEqual(read_json(CONFIG + "profinetConfig.json")["deviceName"], station)
                else:
                    self.assertEqual(reply["header"]["errorNumber"], 100 + PROFINET_ROW)
                    self.assertEqual(after, before, "a refused set changes nothing")
                self.assertEqual(after["useProfinet"], on_after)
        set_object("ProfinetConfig", form_b(False, ""))

    @unittest.skipUnless(TYPE == 1, "board type 1")
    def test_ba_basic_settings_forms(self):
        full = {"name": "n1", "location": "l1", "contactPerson": "c1"}
        cases = [
            # (what, body, accepted, expected texts)
            ("all three", full, True, full),
            ("name alone keeps the others", {"name": "n2"}, True, dict(full, name="n2")),
            ("other members are ignored", dict(full, name="n3", useProfinet=True), True, dict(full, name="n3")),
            ("long texts keep 255 characters", {"name": "x" * 300, "location": "y" * 256, "contactPerson": ""}, True,
             {"name": "x" * 255, "location": "y" * 255, "contactPerson": ""}),
            ("name as a number", {"name": 5, "location": "l", "contactPerson": "c"}, False, None),
            ("no name", {"location": "l", "contactPerson": "c"}, False, None),
        ]
        before = get_body("BasicSettings")
        for what, body, accepted, texts in cases:
            with self.subTest(what):
                reply = set_object("BasicSettings", body)
                after = get_body("BasicSettings")
                if accepted:
                    self.assertEqual(reply["header"]["errorNumber"], 0, reply["header"])
                    self.assertEqual(after, dict(texts, useProfinet=before["useProfinet"]))
                    stored = read_json(CONFIG + "basicSettings.json")
                    self.assertEqual({k: stored[k] for k in texts}, texts)
                    segment = self.peer.dump()
                    self.assertEqual((segment["sysName"], segment["location"], segment["contactPerson"]),
                                     (texts["name"], texts["location"], texts["contactPerson"]))
                else:
                    self.assertEqual(reply["header"]["errorNumber"], 103)
                    self.assertEqual(after, before)
                before = after
        set_object("BasicSettings", {"name": "", "location": "", "contactPerson": ""})

    @unittest.skipUnless(TYPE == 1, "board type 1")
    def test_c_unknown_port_numbers(self):
        self.assertEqual(set_object("ProfinetConfig", form_b(False, "known", True))["header"]["errorNumber"], 0)
        before, segment = get_body("ProfinetConfig"), self.peer.dump()
        unknown = {"useProfinet": True, "arStatus": "", "deviceName": "unknown",
                   "ports": [{"portNumber": 99, "portName": "", "dcpStatus": False}] + ports(False)}
        self.assertEqual(set_object("ProfinetConfig", unknown)["header"]["errorNumber"], 100 + PROFINET_ROW)
        self.assertIn("26032", private_codes())
        self.assertEqual(get_body("ProfinetConfig"), before)
        # A basicSettings set publishes the whole state at once.
        self.assertEqual(set_object("BasicSettings", {"name": ""})["header"]["errorNumber"], 0)
        now = self.peer.dump()
        for field in ("stationName", "profinetEnable", "lldpEnable", "dcpHelloForward", "dcpIdentifyForward"):
            self.assertEqual(now[field], segment[field], field)
        # Unknown in a later element: skipped, the rest is taken.
        later = dict(form_b(False, "later", {1}))
        later["ports"].append({"portNumber": 99, "portName": "", "dcpStatus": True})
        self.assertEqual(set_object("ProfinetConfig", later)["header"]["errorNumber"], 0)
        body = get_body("ProfinetConfig")
        self.assertEqual(body["deviceName"], "later")
        self.assertEqual({p["portNumber"]: p["dcpStatus"] for p in body["ports"]},
                         {n: n != 1 for n in FRONT.values()})

    @unittest.skipUnless(TYPE == 1, "board type 1")
    def test_d_dcp_masks_in_the_address_table(self):
        index = {n: i for i, n in FRONT.items()}
        every = (1 << CPU) | sum(1 << i for i in FRONT)
        for off in ({1}, {8, 2}, set(FRONT.values()), set(), {5}):
            with self.subTest(off=sorted(off)):
                self.assertEqual(set_object("ProfinetConfig", form_b(False, "", off))["header"]["errorNumber"], 0)
                if off:
                    mask = every & ~sum(1 << index[n] for n in off)
                    self.assertEqual(dcp_entries(), {DCP_HELLO: mask, DCP_IDENTIFY: mask})
                else:
                    self.assertEqual(dcp_entries(), {}, "every port forwards: no static entry")
                segment = self.peer.dump()
                flags = [0 if FRONT.get(i) in off or i not in FRONT else 1 for i in range(11)]
                self.assertEqual(segment["dcpHelloForward"], flags)
                self.assertEqual(segment["dcpIdentifyForward"], flags)

    @unittest.skipUnless(TYPE == 1, "board type 1")
    def test_e_online_refuses_profinet_and_topology_sets(self):
        self.assertEqual(set_object("ProfinetConfig", form_b(False, "before-ar"))["header"]["errorNumber"], 0)
        profinet, topology = get_body("ProfinetConfig"), get_body("TopologyConfig")
        self.peer.command("set arState 2", "raise 0x100")
        try:
            self.assertTrue(wait_for(lambda: get_body("ProfinetConfig")["arStatus"] == "Online"))
            reply = set_object("ProfinetConfig", form_b(True, "during-ar"))
            self.assertEqual((reply["header"]["errorNumber"], reply["header"]["errorMessage"]),
                             (26266, "KEY_PROFINET_APPLY_ERROR_PROFINET_ONLINE"))
            reply = set_object("TopologyConfig", {"useLldp": not topology["useLldp"], "lldpInterval": 17})
            self.assertEqual((reply["header"]["errorNumber"], reply["header"]["errorMessage"]),
                             (20265, "KEY_LLDP_APPLY_ERROR_PROFINET_ONLINE"))
            self.assertEqual(dict(get_body("ProfinetConfig"), arStatus=""), dict(profinet, arStatus=""))
            self.assertEqual(get_body("TopologyConfig"), topology)
        finally:
            self.peer.command("set arState 1", "raise 0x100")
            self.assertTrue(wait_for(lambda: get_body("ProfinetConfig")["arStatus"] == "Offline"))

    @unittest.skipUnless(TYPE == 1, "board type 1")
    def test_f_lldp_stays_on_with_profinet(self):
        self.assertIn(set_object("ProfinetConfig", form_b(True, "lldp"))["header"]["errorNumber"], (0, 26286))
        reply = set_object("TopologyConfig", {"useLldp": False, "lldpInterval": 9})
        self.assertEqual((reply["header"]["errorNumber"], reply["header"]["errorMessage"]),
                         (20145, "KEY_TOPOLOGY_APPLY_ERROR_PROFINET_ENABLED"))
        self.assertEqual(read_json(CONFIG + "topologyConfig.json"), {"useLldp": True, "lldpInterval": 9})
        self.assertTrue(get_body("TopologyConfig")["useLldp"])
        self.assertEqual(self.peer.dump()["lldpEnable"], 1)
        # With PROFINET off the switch goes off as asked.
        set_object("ProfinetConfig", form_b(False, "lldp"))
        self.assertEqual(set_object("TopologyConfig", {"useLldp": False, "lldpInterval": 5})["header"]["errorNumber"], 0)
        self.assertEqual(read_json(CONFIG + "topologyConfig.json"), {"useLldp": False, "lldpInterval": 5})
        self.assertEqual(set_object("TopologyConfig", {"useLldp": True, "lldpInterval": 5})["header"]["errorNumber"], 0)

    @unittest.skipUnless(TYPE in (1, 13), "board types 1 and 13")
    def test_g_neighbours_in_get_only(self):
        first, last = min(FRONT), max(FRONT)
        chassis, port = "c" * 255, "p" * 255
        self.peer.command("neighbour %d chassis-a port-a 10.1.2.3" % first,
                      "neighbour %d %s %s 10.1.2.4" % (last, chassis, port))
        body = get_body("TopologyConfig")
        by_number = {p["portNumber"]: p for p in body["topologyPorts"]}
        self.assertEqual(sorted(by_number), sorted(FRONT.values()))
        self.assertEqual((by_number[FRONT[first]]["neighbourIp"], by_number[FRONT[first]]["neighbourPortDescription"]),
                         ("10.1.2.3", "chassis-a; port-a"))
        self.assertEqual((by_number[FRONT[last]]["neighbourIp"], by_number[FRONT[last]]["neighbourPortDescription"]),
                         ("10.1.2.4", (chassis + "; " + port)[:275]))
        self.peer.command("neighbour %d - port-only -" % last)
        self.assertEqual(
            {p["portNumber"]: p for p in get_body("TopologyConfig")["topologyPorts"]}[FRONT[last]]
            ["neighbourPortDescription"], "port-only")
        others = [p for n, p in by_number.items() if n not in (FRONT[first], FRONT[last])]
        self.assertTrue(all(p["neighbourIp"] == "" and p["neighbourPortDescription"] == "" for p in others))
        self.assertEqual(sorted(read_json(CONFIG + "topologyConfig.json")), ["lldpInterval", "useLldp"])
        # A full 16-byte address field is read as 16 characters, no more.
        self.peer.command("neighbour %d chassis-b port-b 1234567890abcdef" % first)
        self.assertEqual(
            {p["portNumber"]: p for p in get_body("TopologyConfig")["topologyPorts"]}[FRONT[first]]["neighbourIp"],
            "1234567890abcdef")

    @unittest.skipUnless(TYPE == 12, "board type 12")
    def test_h_type_12_stores_profinet_off(self):
        body = form_b(True, "twelve")
        reply = set_object("ProfinetConfig", body)
        self.assertEqual(reply["header"]["errorNumber"], 0, reply["header"])
        self.assertFalse(get_body("ProfinetConfig")["useProfinet"])
        self.assertEqual(read_json(CONFIG + "profinetConfig.json")["useProfinet"], False)
        self.assertEqual(read_json(CONFIG + "profinetConfig.json")["deviceName"], "twelve")

    @unittest.skipUnless(TYPE == 1, "board type 1")
    def test_y_profinet_at_start_answers_pings(self):
        self.assertIn(set_object("ProfinetConfig", form_b(True, "ping"))["header"]["errorNumber"], (0, 26286))

        def ignore_pings():
            with open(ICMP_IGNORE, "w") as f:
                f.write("1\n")

        self.restart(ignore_pings)
        with open(ICMP_IGNORE) as f:
            self.assertEqual(f.read().strip(), "0")
        self.assertTrue(ping_from_a_peer_namespace())

    def test_z_removed_profinet_files_are_regenerated(self):
        def remove():
            os.unlink(CONFIG + "profinetConfig.json")
            os.unlink(FACTORY + "profinetConfig.json")

        self.restart(remove)
        self.check_regenerated()


if __name__ == "__main__":
    unittest.main(verbosity=2)
