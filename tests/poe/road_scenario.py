"""The road of a PoE setting through the configuration server: the server starts before the
daemon has published (its start-up writes nothing, a set fails), then the daemon publishes; a set
reaches the chip (tv-board poe log), "Poe-Config.json" (jq) and the next get; refusals change
nothing; an encoded document is accepted back; snmpwalk through snmpd shows the same totals.
Runs inside tv-sandbox (board type 1)."""
import json
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from poedaemon import CONFIG_FILE, Daemon, board, poe_log, saved_config  # noqa: E402
from segments import Segment  # noqa: E402
from snmpagents import SnmpAgents  # noqa: E402
from switchtest import Server, request, wait_for  # noqa: E402

POE_CONFIG_ROW, POE_GUARD_ROW = 18, 19
# Type 1's MIB base (enterprise 32473, family 1, device 1).
MIB = ".1.3.6.1.4.1.32473.1.1.1.40"
# A daemon pass is at most 5 s; a change takes one pass to the chip and one more to the status.
PASSES = 30


def set_object(name, body):
    return request("set%s %s" % (name, json.dumps({"body": body})))["header"]


def get_body(name):
    reply = request("get" + name)
    assert reply["header"]["errorNumber"] == 0, reply["header"]
    return reply["body"]


def port(body, number):
    return next(p for p in body["ports"] if p["portNumber"] == number)


def jq(expression):
    """jq over the daemon's file; None while there is none (it is written by the first settings pass)."""
    r = subprocess.run(["jq", "-c", expression, CONFIG_FILE], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else None


def settings(body):
    """The settings part of a get, without the measurements that move on their own."""
    return [(p["portNumber"], p["isActive"], p["priority"]) for p in body["ports"]], body["enableSnmp"]


class Road(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agents = SnmpAgents(traps=False)
        cls.server = Server()
        cls.segment = Segment("poe").open()
        cls.before_daemon = (cls.segment.get("changeFlag"), cls.segment.get("portCount"),
                             set_object("PoeConfig", {"maxPower": 1, "enableSnmp": False, "ports": [
                                 {"portNumber": 1, "isActive": False, "priority": 0}]})["errorNumber"],
                             get_body("PoeConfig"))
        cls.daemon = Daemon()
        assert wait_for(lambda: cls.segment.get("portCount") == 4, timeout=60), cls.daemon.text
        board("poe", "attach", "3", "4")          # controller port 2: physical port 2
        board("poe", "load", "3", "500", "54000")
        assert wait_for(lambda: port(get_body("PoeConfig"), 2)["status"] == "STATUS_POWERED", timeout=PASSES), \
            get_body("PoeConfig")

    @classmethod
    def tearDownClass(cls):
        code = cls.daemon.stop(signal.SIGTERM)
        cls.server.stop()
        cls.agents.stop()
        assert code == 15, code

    def test_1_before_the_daemon_published_start_up_wrote_nothing_and_a_set_failed(self):
        flag, count, number, body = self.before_daemon
        self.assertEqual((flag, count), (0, 0))
        self.assertEqual(number, 100 + POE_CONFIG_ROW)
        self.assertEqual([p["portNumber"] for p in body["ports"]], [0, 0, 0, 0])

    def test_2_a_port_switched_off_reaches_chip_file_and_get(self):
        start = poe_log()[-1][0] if poe_log() else 0
        self.assertEqual(set_object("PoeConfig", {"maxPower": 120000, "enableSnmp": False, "ports": [
            {"portNumber": 2, "isActive": False, "priority": 1}]})["errorNumber"], 0)
        off = lambda: any(ms > start and node == "0x3f" and kind == "w" and reg == "0x19" and value == "0x30"
                          for ms, node, kind, reg, value in poe_log())
        self.assertTrue(wait_for(off, timeout=PASSES), board("poe", "log"))
        self.assertTrue(wait_for(lambda: jq(".ports[2].isEnabled") == "false", timeout=PASSES))
        self.assertEqual(jq(".ports[2].physicalPort"), "2")
        body = wait_for(lambda: (lambda b: b if port(b, 2)["status"] == "STATUS_DISABLED" else None)(
            get_body("PoeConfig")), timeout=PASSES)
        self.assertTrue(body)
        self.assertFalse(port(body, 2)["isActive"])
        chip = [line for line in board("poe", "status").splitlines() if line.startswith("port 3 ")]
        self.assertIn("powered=0", chip[0])

        self.assertEqual(set_object("PoeConfig", {"maxPower": 120000, "enableSnmp": False, "ports": [
            {"portNumber": 2, "isActive": True, "priority": 1}]})["errorNumber"], 0)
        self.assertTrue(wait_for(lambda: port(get_body("PoeConfig"), 2)["status"] == "STATUS_POWERED",
                                 timeout=PASSES))

    def test_3_priority_round_trips(self):
        self.assertEqual(set_object("PoeConfig", {"maxPower": 120000, "enableSnmp": True, "ports": [
            {"portNumber": 1, "isActive": True, "priority": 2}]})["errorNumber"], 0)
        self.assertTrue(wait_for(lambda: jq(".ports[3].priority") == "2", timeout=PASSES))
        body = get_body("PoeConfig")
        self.assertEqual(port(body, 1)["priority"], 2)
        self.assertTrue(body["enableSnmp"])
        self.assertEqual(self.segment.get("changeFlag"), 0, "the daemon took the settings")
        stored = json.load(open("/data/etc/zulServer/config/poeConfig.json"))
        self.assertEqual(port(stored, 1)["priority"], 2)

    def test_4_refusals_change_nothing(self):
        wait_for(lambda: self.segment.get("changeFlag") == 0, timeout=PASSES)
        config_before, file_before = settings(get_body("PoeConfig")), saved_config()
        guards_before = get_body("PoeGuardConfig")
        guard = {"portNumber": 1, "isActive": False, "targetIp": "", "startDelay": 1, "maxMisses": 2,
                 "pingInterval": 3, "turnOffTime": 4}
        refused = [
            ("PoeConfig", {"maxPower": 1, "enableSnmp": False, "ports": [
                {"portNumber": 1, "isActive": False, "priority": 0}, {"portNumber": 9, "isActive": False,
                                                                      "priority": 0}]}),
            ("PoeConfig", {"maxPower": 1, "enableSnmp": False, "ports": [
                {"portNumber": 1, "isActive": False, "priority": 4}]}),
            ("PoeConfig", {"enableSnmp": False, "ports": [{"portNumber": 1, "isActive": False, "priority": 0}]}),
            ("PoeGuardConfig", {"ports": [dict(guard, maxMisses=300)]}),
            ("PoeGuardConfig", {"ports": [dict(guard, targetIp="1" * 32)]}),
        ]
        for name, body in refused:
            row = POE_CONFIG_ROW if name == "PoeConfig" else POE_GUARD_ROW
            self.assertEqual(set_object(name, body)["errorNumber"], 100 + row, body)
        self.assertEqual(self.segment.get("changeFlag"), 0)
        self.assertEqual(settings(get_body("PoeConfig")), config_before)
        self.assertEqual(get_body("PoeGuardConfig")["ports"], guards_before["ports"])
        self.assertEqual(saved_config(), file_before)

    def test_5_encoded_documents_are_accepted_back(self):
        for name in ("PoeConfig", "PoeGuardConfig"):
            self.assertEqual(set_object(name, get_body(name))["errorNumber"], 0, name)
        guard = {"portNumber": 3, "isActive": False, "targetIp": "192.0.2.33", "startDelay": 5, "maxMisses": 255,
                 "pingInterval": 65535, "turnOffTime": 9}
        self.assertEqual(set_object("PoeGuardConfig", {"ports": [guard]})["errorNumber"], 0)
        self.assertTrue(wait_for(lambda: jq(".ports[1].guardIpAddress") == '"192.0.2.33"', timeout=PASSES))
        self.assertEqual(jq(".ports[1] | [.guardMaxMisses, .guardInterval, .guardDelay, .guardOffTime]"),
                         "[255,65535,5,9]")
        shown = port(get_body("PoeGuardConfig"), 3)
        self.assertEqual((shown["targetIp"], shown["maxMisses"], shown["status"]), ("192.0.2.33", 255, "GUARD_DISABLED"))

    def test_6_snmpwalk_shows_the_segments_totals_and_ports(self):
        self.assertTrue(self.agents.wait_for_oid(MIB + ".1.0", timeout=30), self.agents.log())
        body = get_body("PoeConfig")
        got = {oid: value for oid, _, value in self.agents.walk(MIB)}
        self.assertEqual(int(got[MIB + ".1.0"]), body["maxPower"])
        self.assertEqual(sorted({int(oid.split(".")[-1]) for oid in got if oid.startswith(MIB + ".10.1.1.")}),
                         [1, 2, 3, 4])
        self.assertEqual(got[MIB + ".10.1.4.2"], "4", "class 4 on port 2")
        self.assertEqual(got[MIB + ".10.1.10.2"], "On")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
