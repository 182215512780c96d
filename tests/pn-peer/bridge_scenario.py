"""The management and SNMP segments with the real server in a sandbox: the pn-device test
peer writes the daemon's fields and bits, the SNMP agent stand-in raises reset requests, the
board tool moves the temperature. Runs inside tv-sandbox (root, private /dev/shm, /data)."""
import json
import os
import shutil
import signal
import socket
import subprocess
import time
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from switchtest import BUILD, CONFIG, FACTORY, PRIVATE_LOG, PUBLIC_LOG, Peer, SERVER, SOCKET, SOURCE, Server, log_lines, request, wait_for  # noqa: E402

AGENT = os.path.join(BUILD, "bin", "tv-snmp-agent")
CHIP = os.path.join(BUILD, "bin", "tv-chip")
BOARD = os.path.join(SOURCE, "platform", "board", "model", "tv-board")
REMANENT = "/data/etc/profinet/profinet"
REBOOTS = "/run/tvSwitchSim/reboots"
PROFINET_FLAG = "/data/etc/zulServer/configuredByProfinet"


FDB = os.path.join(BUILD, "tests", "objects", "bin", "objects-fdb")
DCP_IDENTIFY = "01:0e:cf:00:00:00"
DCP_HELLO = "01:0e:cf:00:00:01"


def dcp_entries():
    """The chip's static entries of the two DCP multicast addresses: address to port mask."""
    out = subprocess.run([FDB], capture_output=True, text=True, timeout=10, check=True).stdout
    rows = [json.loads(line) for line in out.splitlines()]
    return {r["mac"]: r["portVec"] for r in rows if r["mac"] in (DCP_IDENTIFY, DCP_HELLO)}


def agent(*args):
    return subprocess.run([AGENT, *args], capture_output=True, text=True, timeout=10)


def snmp_dump():
    return json.loads(agent("dump").stdout)


def install_factory_files():
    os.makedirs(FACTORY, exist_ok=True)
    folder = os.path.join(SOURCE, "server", "core", "factorySettings")
    # The rows' files, as the board's data partition has them (the web server's are elsewhere).
    for name in os.listdir(folder):
        if name.endswith(".json"):
            shutil.copy(os.path.join(folder, name), FACTORY + name)


class BridgeScenario(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        install_factory_files()
        subprocess.run([BOARD, "temp", "31.5"], check=True)
        cls.peer = Peer()
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        if cls.server:
            cls.server.stop()
        cls.peer.close()

    def setUp(self):
        self.peer.ask("hold 0")
        self.peer.ask("pid %d" % self.peer.proc.pid)

    def test_start_values(self):
        self.assertEqual(self.peer.dump()["serverPid"], self.server.proc.pid)
        self.assertTrue(wait_for(lambda: snmp_dump()["numberOfExternalPorts"] > 0))
        device = snmp_dump()
        self.assertNotEqual(device["hardwareVersion"], "")
        self.assertNotEqual(device["softwareVersion"], "")

    def test_station_name_reaches_the_frame_filter(self):
        def filter_writes():
            log = subprocess.run([CHIP, "log"], capture_output=True, text=True, timeout=10).stdout
            return [line for line in log.splitlines() if "miiWrite" in line and "smi=30 " in line and "value=0x7a " in line]

        before = len(filter_writes())  # one register per name byte
        self.peer.command("lock", "set stationName zzzz", "set stationNameRemanent 0", "raise 0x1", "unlock")
        self.assertTrue(wait_for(lambda: len(filter_writes()) > before))

    def test_peer_bits_reach_files_and_replies(self):
        def stored(name):
            with open(CONFIG + name + ".json") as f:
                return json.load(f)

        cases = [
            # (bit, the peer's fields, what the server shows afterwards)
            (0x2, ["set location hall 9", "set contactPerson shift lead"],
             lambda: (stored("basicSettings")["location"], stored("basicSettings")["contactPerson"],
                      request("getBasicSettings")["body"]["location"]) == ("hall 9", "shift lead", "hall 9")),
            (0x80000, ["set sysName from-engineering"],
             lambda: (stored("basicSettings")["name"], request("getBasicSettings")["body"]["name"])
             == ("from-engineering", "from-engineering")),
            (0x400, ["set lldpTxInterval 17"],
             lambda: (stored("topologyConfig"), request("getTopologyConfig")["body"]["lldpInterval"])
             == ({"useLldp": True, "lldpInterval": 17}, 17)),
            (0x1, ["set stationName kept-name", "set stationNameRemanent 1"],
             lambda: (stored("profinetConfig")["deviceName"], request("getProfinetConfig")["body"]["deviceName"])
             == ("kept-name", "kept-name")),
            (0x1, ["set stationName passing-name", "set stationNameRemanent 0"],
             lambda: (stored("profinetConfig")["deviceName"], request("getProfinetConfig")["body"]["deviceName"])
             == ("", "passing-name")),
            (0x2000, ["set controllerMac 00:1b:1b:aa:0f:ff", "set controllerName plc-1"],
             lambda: (request("getProfinetConfig")["body"]["controllerMac"],
                      request("getProfinetConfig")["body"]["controller"]) == ("00:1b:1b:aa:0f:ff", "plc-1")),
        ]
        # DCP flags by port index (board type 1: front ports 0..7, CPU port 8) into the address table.
        flags = ["array %s %d 1" % (name, p) for name in ("dcpHelloForward", "dcpIdentifyForward") for p in range(9)]
        cases += [
            (0x100000, flags + ["array dcpHelloForward 1 0"],
             lambda: dcp_entries() == {DCP_HELLO: 0x1fd}),
            (0x100000, flags, lambda: dcp_entries() == {}),
        ]
        for bit, fields, shown in cases:
            with self.subTest(bit=hex(bit), fields=fields):
                self.peer.command("lock", *fields, "raise 0x%x" % bit, "unlock")
                self.assertTrue(wait_for(lambda: self.peer.dump()["updateZulApp"] == 0))
                self.assertTrue(wait_for(shown))

    def test_alarm_triggers_from_the_daemon(self):
        def triggers():
            body = request("getEventTrigger")["body"]
            return body["triggers"] if isinstance(body, dict) else body

        def owned(kind):
            return [t for t in triggers() if t["type"] == kind and t["eventReceivers"]
                    and t["eventReceivers"][0]["type"] == 3]

        # Board type 1: port index 6 is front port 1.
        self.peer.command("lock", "set temperatureLimitHigh 60", "set temperatureLimitLow 5",
                          "set temperatureAlarmEnabled 1", "port 6 6 1", "raise 0x10000", "unlock")
        self.assertTrue(wait_for(lambda: self.peer.dump()["updateZulApp"] == 0))
        self.assertTrue(wait_for(lambda: owned(2) and owned(0)))
        temperature = owned(2)[0]
        self.assertEqual((temperature["temperatureUpperLimit"], temperature["temperatureLowerLimit"]), (60, 5))
        self.assertEqual(owned(0)[0]["portNumber"], 1)
        with open(CONFIG + "eventTrigger.json") as f:
            self.assertIn(temperature, json.load(f)["triggers"])
        # The web cannot change it.
        changed = dict(temperature, temperatureUpperLimit=40, eventReceivers=[])
        request("setEventTrigger " + json.dumps({"body": [changed]}))
        self.assertEqual(owned(2)[0]["temperatureUpperLimit"], 60)
        self.assertIn("21259", [row[1] for row in log_lines(PRIVATE_LOG) if len(row) > 1])
        # Disabling marks them: they are gone from the replies, and no file is written.
        before = os.stat(CONFIG + "eventTrigger.json").st_mtime_ns
        self.peer.command("lock", "set temperatureAlarmEnabled 0", "port 6 6 0", "raise 0x10000", "unlock")
        self.assertTrue(wait_for(lambda: self.peer.dump()["updateZulApp"] == 0))
        self.assertTrue(wait_for(lambda: not owned(2) and not owned(0)))
        self.assertEqual(os.stat(CONFIG + "eventTrigger.json").st_mtime_ns, before)

    def test_gsdml_warning_once_per_ar(self):
        def warnings():
            return [row for row in log_lines(PUBLIC_LOG) if len(row) > 1 and row[1] == "27211"]

        self.peer.command("set arState 1", "raise 0x100")  # a new AR starts without the warning
        self.assertTrue(wait_for(lambda: self.peer.dump()["updateZulApp"] == 0))
        before = len(warnings())
        for _ in range(2):
            self.peer.command("raise 0x40000")
            self.assertTrue(wait_for(lambda: self.peer.dump()["updateZulApp"] == 0))
        # Two answered requests: the main loop has applied every bit it had taken.
        request("getProgress")
        request("getProgress")
        self.assertEqual(len(warnings()), before + 1)

    def test_socket_sets_raise_their_bits(self):
        self.peer.command("hold 1", "clear")
        cases = [
            # (request, the bits the daemon then finds, name-change bit at 40)
            ('setBasicSettings {"body":{"name":"by-web","location":"web hall","contactPerson":"web"}}',
             0x80000 | 0x2, True),
            ("setTopologyConfig " + json.dumps({"body": {"useLldp": True, "lldpInterval": 23}}), 0x400, False),
        ]
        profinet = request("getProfinetConfig")["body"]
        cases.append(("setProfinetConfig " + json.dumps({"body": dict(profinet, useProfinet=not profinet["useProfinet"],
                                                                        deviceName="by-web-station")}),
                      0x200 | 0x1, False))
        try:
            for text, bits, name_change in cases:
                with self.subTest(request=text.split()[0]):
                    self.peer.command("set nameChange 0", "clear")
                    reply = request(text)
                    self.assertNotEqual(reply["header"]["errorNumber"] // 100, 1, reply["header"])
                    dump = self.peer.dump()
                    self.assertEqual(dump["updateProfinet"] & bits, bits, hex(dump["updateProfinet"]))
                    self.assertEqual(dump["nameChange"] & 0x2, 0x2 if name_change else 0)
        finally:
            self.peer.command("hold 0")
            request("setProfinetConfig " + json.dumps({"body": dict(profinet)}))

    def test_online_ends_the_dhcp_client(self):
        shutil.copy("/bin/sleep", "/tmp/udhcpc")
        dummy = subprocess.Popen(["/tmp/udhcpc", "60"])
        try:
            for line in ("set arState 2", "raise 0x100"):
                self.assertEqual(self.peer.ask(line), "ok")
            self.assertTrue(wait_for(lambda: dummy.poll() is not None))
        finally:
            dummy.kill()
            dummy.wait()
            self.peer.ask("set arState 1")
            self.peer.ask("raise 0x100")

    def test_led_request_reaches_the_server(self):
        for line in ("set ledSignalMode 1", "set ledSignalOn 3", "set ledSignalDuration 2500", "raise 0x80"):
            self.assertEqual(self.peer.ask(line), "ok")
        self.assertTrue(wait_for(lambda: request("getLedConfig")["body"].get("ledTime") == 3500))
        self.assertEqual(self.peer.dump()["updateZulApp"], 0)

    def test_temperature_needs_two_degrees_and_signals_repeat(self):
        subprocess.run([BOARD, "temp", "31.5"], check=True)
        self.assertTrue(wait_for(lambda: self.peer.dump()["temperature"] == 31))
        self.peer.ask("hold 1")
        self.peer.ask("clear")
        subprocess.run([BOARD, "temp", "32.5"], check=True)
        time.sleep(1.5)
        self.assertEqual(self.peer.dump()["updateProfinet"] & 0x8, 0)
        subprocess.run([BOARD, "temp", "33.5"], check=True)
        self.assertTrue(wait_for(lambda: self.peer.dump()["updateProfinet"] & 0x8))
        self.assertEqual(self.peer.dump()["temperature"], 33)
        # Held bits are signalled again every pass; a pid of 0 gets none.
        first = self.peer.dump()["signals"]
        self.assertTrue(wait_for(lambda: self.peer.dump()["signals"] >= first + 2, 5))
        self.peer.ask("pid 0")
        time.sleep(0.3)
        quiet = self.peer.dump()["signals"]
        time.sleep(1.5)
        self.assertEqual(self.peer.dump()["signals"], quiet)

    def test_a_stale_daemon_pid_is_not_signalled(self):
        sleeper = subprocess.Popen(["sleep", "30"])
        try:
            self.peer.ask("hold 1")
            self.peer.ask("pid %d" % sleeper.pid)
            subprocess.run([BOARD, "temp", "40"], check=True)
            time.sleep(1.5)
            self.assertIsNone(sleeper.poll(), "the sleep survives")
        finally:
            sleeper.kill()
            sleeper.wait()

    def test_ip_settings_only_from_the_configuring_side(self):
        def send(address, mask, gateway):
            for line in ("set ipAddressText " + address, "set netmaskText " + mask, "set gatewayText " + gateway,
                         "set ipSetRemanent 1", "raise 0x4"):
                self.assertEqual(self.peer.ask(line), "ok")
            self.assertTrue(wait_for(lambda: self.peer.dump()["updateZulApp"] == 0))
            time.sleep(0.2)

        if os.path.exists(PROFINET_FLAG):
            os.unlink(PROFINET_FLAG)
        send("10.9.8.7", "255.255.0.0", "10.9.0.1")
        self.assertNotEqual(snmp_dump()["ipAddress"], "10.9.8.7", "dropped while the web configures")
        with open(PROFINET_FLAG, "w"):
            pass
        send("10.9.8.7", "255.255.0.0", "10.9.0.1")
        self.assertEqual((snmp_dump()["ipAddress"], snmp_dump()["gateway"]), ("10.9.8.7", "10.9.0.1"))
        send("10.9.8.77", "255.255.0.0", "10.9.0.1;reboot")
        self.assertEqual(snmp_dump()["ipAddress"], "10.9.8.7")
        with open(PRIVATE_LOG) as log:
            self.assertIn("27210", log.read())
        os.unlink(PROFINET_FLAG)

    def test_snmp_requests_and_a_dead_holder(self):
        self.assertEqual(agent("request", "3").returncode, 0)
        self.assertTrue(wait_for(lambda: snmp_dump()["requestBits"] == 0))
        dump = snmp_dump()
        self.assertEqual((dump["shieldingResetWord"], dump["counterResetWord"]), (0, 0))
        self.assertEqual(agent("request", "4").returncode, 0)
        self.assertTrue(wait_for(lambda: snmp_dump()["requestBits"] == 0))
        self.assertEqual(snmp_dump()["shieldingResetWord"], 1, "word 4 resets nothing")
        holder = subprocess.Popen([AGENT, "hold"], stdout=subprocess.PIPE, text=True)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        holder.send_signal(signal.SIGKILL)
        holder.wait()
        self.assertEqual(agent("request", "1").returncode, 0)
        self.assertTrue(wait_for(lambda: snmp_dump()["shieldingResetWord"] == 0))

    def test_z_stop_clears_the_pid_and_factory_resets_end_the_server(self):
        self.server.stop()
        self.assertEqual(self.peer.dump()["serverPid"], 0)
        for mode, kept in ((2, True), (0, False)):
            with self.subTest(mode=mode):
                os.makedirs(os.path.dirname(REMANENT), exist_ok=True)
                os.makedirs(CONFIG, exist_ok=True)
                with open(REMANENT, "w") as f:
                    f.write("remanent")
                with open(CONFIG + "basicSettings.json", "w") as f:
                    f.write('{"name": "changed", "location": "", "contactPerson": ""}')
                reboots = os.path.getsize(REBOOTS) if os.path.exists(REBOOTS) else 0
                self.server = Server()
                self.peer.ask("set resetMode %d" % mode)
                self.peer.ask("raise 0x8000")
                self.assertNotEqual(self.server.wait(), 0, "the simulated reboot fails")
                self.server = None
                self.assertEqual(os.path.exists(REMANENT), kept)
                # The reset started a new public log whose only line is its own entry.
                self.assertEqual([row[1] for row in log_lines(PUBLIC_LOG)], ["4040"])
                with open(CONFIG + "basicSettings.json") as stored, open(FACTORY + "basicSettings.json") as factory:
                    self.assertEqual(stored.read(), factory.read())
                self.assertGreater(os.path.getsize(REBOOTS), reboots)


if __name__ == "__main__":
    unittest.main(verbosity=2)
