"""Configuration server start-up, main loop and stop on a simulated switch: the protocol-daemon
stand-ins, the chip stand-in and the board of the sandbox's profile (TV_HARDWARE_TYPE).
Runs inside tv-sandbox with the notify, journal and syslog listeners. Reads the chip through
tv-chip's call log, the board through tvBoardCtl and the LED brightness files."""
import collections
import csv
import json
import os
import re
import signal
import socket
import struct
import subprocess
import time
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from switchtest import BUILD, CONFIG, NOTIFY, PID_FILE, PRIVATE_LOG, PUBLIC_LOG, SERVER, SOCKET, SOURCE, log_lines, notify_records, parse_reply, remove, request, wait_for  # noqa: E402

HW_TYPE = int(os.environ.get("TV_HARDWARE_TYPE", "1"))
TV_CHIP = os.path.join(BUILD, "bin", "tv-chip")
BOARD_CTL = os.path.join(BUILD, "bin", "tvBoardCtl")
LAUNCHER = os.path.join(SOURCE, "platform", "protocol-daemons", "tv-protocol-daemons")
READY_FILE = "/tmp/zebosInitDone"
SHOW_FILE = "/tmp/showSwitchConfigOutput"

# Per profile: CPU port, ports by index (type), mapping numbers, as the hardware-type table has them.
PROFILES = {
    1: dict(types=[2, 2, 0, 0, 0, 0, 0, 0, 6, -1, -1], mapping=[8, 7, 5, 6, 3, 4, 1, 2, 0, 0, 0], relays=["Fehler 1", "Fehler 2"],
            leds=["LED2", "LED3", "LED4", "LED5", "LED1"]),
    5: dict(types=[0, 0, 0, 0, 0, 0, -1, -1, 6, -1, -1], mapping=[5, 6, 3, 4, 1, 2, 0, 0, 0, 0, 0], relays=["Fehler 1", "Fehler 2"],
            leds=["LED2", "LED3", "LED4", "LED5", "LED1"]),
    12: dict(types=[5, 5, 8, 1, 1, 6, 8, -1, -1, -1, -1], mapping=[5, 6, 1, 4, 3, 0, 2, 0, 0, 0, 0], relays=[],
             leds=["LED-VDC", "LED-ERR"]),
    13: dict(types=[6, 1, 1, 1, 1, 1, 1, 1, 1, 5, 5], mapping=list(range(11)), relays=["relay1"],
             leds=["status_led", "ring_led", "power2_led", "power1_led", "error_led"]),
    15: dict(types=[6, 1, 1, 1, 1, 1, 1, -1, -1, 9, 9], mapping=[0, 1, 2, 3, 4, 5, 6, 0, 0, 8, 7], relays=["relay1"],
             leds=["status_led", "ring_led", "power2_led", "power1_led", "error_led", "speed_led_sfp7",
                   "speed_led_sfp8"]),
}
PROFILE = PROFILES[HW_TYPE]
CPU = PROFILE["types"].index(6)
DEV = 2 if HW_TYPE in (13, 15) else 0  # the multi-chip address of the ARMv7 boards
HIGHEST = max(i for i, t in enumerate(PROFILE["types"]) if t != -1)


def codes(path):
    return [int(row[1]) for row in log_lines(path) if len(row) > 1 and row[1].isdigit()]


def chip(*args, check=True):
    return subprocess.run([TV_CHIP, *args], capture_output=True, text=True, check=check).stdout


def chip_calls(pid):
    """(call, args, result) of one process from the chip's call log."""
    calls = []
    for line in chip("log").splitlines():
        m = re.match(r"(\d+) (\S+) (.*) -> (-?\d+)$", line)
        if m and int(m.group(1)) == pid:
            calls.append((m.group(2), m.group(3), int(m.group(4))))
    return calls


def board_level(name):
    """Level of a kernel line; the holder column may hold blanks, so match the name at the end."""
    for line in subprocess.run([BOARD_CTL, "lines"], capture_output=True, text=True, check=True).stdout.splitlines():
        if line.endswith(" " + name):
            return int(line.split()[2])
    raise KeyError(name)


def brightness(name):
    with open("/sys/class/leds/%s/brightness" % name, "rb") as f:
        return f.read()


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Daemons:
    """The protocol-daemon stand-ins; they create the readiness file."""

    def __init__(self):
        self.proc = subprocess.Popen([LAUNCHER], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_for(lambda: os.path.exists(READY_FILE), 20), "stand-ins not ready"

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(20)


class Server:
    def __init__(self, *args):
        self.out = open("/tmp/server.out", "ab")
        self.proc = subprocess.Popen([SERVER, *(args or ("--service",))], stdout=self.out, stderr=subprocess.STDOUT)
        self.pid = self.proc.pid

    def ready(self, timeout=60):
        return wait_for(lambda: any(r.get("message") == "READY=1" and r.get("_PID") == self.pid
                                    for r in notify_records()), timeout)

    def socket_up(self, timeout=60):
        return wait_for(lambda: os.path.exists(SOCKET), timeout)

    def stop(self, sig=signal.SIGTERM, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout)
        finally:
            self.out.close()


def clean_start_state():
    for path in (PID_FILE, SHOW_FILE, PUBLIC_LOG, PRIVATE_LOG):
        remove(path)
    chip("init", "--type", str(HW_TYPE))


class StartedSwitch(unittest.TestCase):
    """One server started on the profile; its effects on chip and board."""

    @classmethod
    def setUpClass(cls):
        clean_start_state()
        cls.daemons = Daemons()
        cls.server = Server()
        assert cls.server.ready(), open("/tmp/server.out", errors="replace").read()[-3000:]
        assert cls.server.socket_up()
        cls.calls = chip_calls(cls.server.pid)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.daemons.stop()

    def calls_of(self, name):
        return [(args, rc) for call, args, rc in self.calls if call == name]

    def test_cpu_port(self):
        queues = self.calls_of("msdQosPortCosToQueueSet")
        if HW_TYPE == 12:
            self.assertEqual(queues, [], "device id 0x800 skips the queue mapping")
        else:
            self.assertEqual([a for a, _ in queues],
                             ["dev=%d port=%d cos=%d queue=%d" % (DEV, CPU, c, c) for c in range(8)])
        self.assertIn(("dev=%d port=%d value=7" % (DEV, CPU), 0), self.calls_of("msdPortSchedSet"))
        self.assertTrue(any(a.startswith("dev=%d port=%d " % (DEV, CPU)) for a, _ in self.calls_of("msdPortFlowControlEnableSet")))

    def test_egress_flood_on_every_non_cpu_port(self):
        flooded = sorted(a for a, _ in self.calls_of("gprtSetEgressFlood"))
        want = sorted("port=%d value=3" % p for p, t in enumerate(PROFILE["types"]) if t not in (-1, 6) and p <= HIGHEST)
        self.assertEqual(flooded, want)

    def test_led_modes(self):
        leds = self.calls_of("msdLedModeSet")
        if HW_TYPE == 12:
            self.assertEqual(leds, [])
            return
        for port, t in enumerate(PROFILE["types"]):
            mine = [a for a, _ in leds if a.startswith("dev=%d port=%d " % (DEV, port))]
            if t in (-1, 6):
                self.assertEqual(mine, [], port)
            elif port > 8:
                self.assertEqual(mine, ["dev=%d port=%d value=1" % (DEV, port)], port)
            else:
                self.assertEqual(mine, ["dev=%d port=%d value=8" % (DEV, port), "dev=%d port=%d value=3" % (DEV, port)], port)

    def test_sgmii_only_on_cages(self):
        writes = [a for a, _ in self.calls_of("msdSetSMIC45PhyReg")]
        cages = [p for p, t in enumerate(PROFILE["types"]) if t == 9]
        self.assertEqual(writes, ["dev=%d devAddr=4 phy=%d reg=0x2000 data=0x800" % (DEV, p) for p in cages])

    def test_static_entries_and_show_commands(self):
        out = subprocess.run([SERVER, "showFdbContents"], capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        reply = one_shot_reply(out.stdout)
        self.assertTrue(reply["header"]["success"])
        self.assertEqual(reply["body"], {})
        with open(SHOW_FILE) as f:
            dump = f.read()
        entries = {}
        for m in re.finditer(r"^([0-9a-f:]{17})\s+([0-9a-f]+)\s+(\d+)\s+([0-9a-f])\s+(\d+)", dump, re.M):
            entries[m.group(1)] = (int(m.group(2), 16), int(m.group(4), 16), int(m.group(5)))
        all_but_cpu = sum(1 << p for p in range(HIGHEST + 1) if p != CPU)
        self.assertEqual(entries.get("01:60:2b:ff:ff:00"), (all_but_cpu, 7, 0))
        for last in range(16):
            self.assertEqual(entries.get("01:80:c2:00:00:%02x" % last), (1 << CPU, 15, 0), last)

        out = subprocess.run([SERVER, "showVlanConfiguration"], capture_output=True, text=True, timeout=60)
        self.assertEqual(one_shot_reply(out.stdout)["body"], {})
        self.assertFalse(os.path.exists(SHOW_FILE), "the VLAN dump goes to standard output only")

        out = subprocess.run([SERVER, "showSwitchConfiguration"], capture_output=True, text=True, timeout=60)
        self.assertEqual(one_shot_reply(out.stdout)["body"], {})
        with open(SHOW_FILE) as f:
            self.assertIn("Switch-Hardware-Konfiguration", f.read())

    def test_filters_enabled(self):
        self.assertNotIn(2202, codes(PRIVATE_LOG))
        self.assertNotIn(2167, codes(PRIVATE_LOG))
        # The filter device's enable register: OUI, unknown broadcast, IP-ID and LLDP.
        enabled = int(chip("reg", "30", "0").strip(), 16)
        for name, bit in (("OUI", 0x1), ("unknown broadcast", 0x20), ("IP-ID", 0x40), ("LLDP", 0x100)):
            self.assertTrue(enabled & bit, "%s filter off (0x%04x)" % (name, enabled))

    def test_poe_segment_created(self):
        # No PoE controller runs here: the server creates the segment at its full size, 480 bytes
        # on the target, where the mutex at its start is 24 bytes instead of 40.
        mutex = 24 if struct.calcsize("P") == 4 else 40
        self.assertEqual(os.stat("/dev/shm/zulPoeInterface").st_size, 480 - 24 + mutex)

    def test_copper_ports_brought_up(self):
        # The interface requests go to the NSM stand-in; device types 7 and 8 only (eth1, eth2 on 12).
        self.assertNotIn(2183, codes(PUBLIC_LOG))

    def test_board_outputs(self):
        for relay in PROFILE["relays"]:
            self.assertEqual(board_level(relay), 1, relay)
        if HW_TYPE == 15:
            self.assertEqual(board_level("sfp7_read_gpio"), 0)
            self.assertEqual(board_level("sfp8_read_gpio"), 0)
        for led in PROFILE["leds"]:
            self.assertEqual(brightness(led), b"1\0", led)

    def test_led_config_over_the_socket(self):
        reply = request('setLedConfig {"ledState":2,"ledTime":3000}')
        self.assertFalse(reply["header"]["success"])
        self.assertEqual(reply["header"]["errorNumber"], 126)
        self.assertIn(26031, codes(PRIVATE_LOG))
        reply = request('setLedConfig {"ledState":2,"ledTime":3000,"ledMode":1}')
        self.assertTrue(reply["header"]["success"], reply)
        body = request("getLedConfig")["body"]
        self.assertEqual(body["ledState"], 2)
        self.assertEqual(body["ledMode"], 1)
        self.assertLessEqual(body["ledTime"], 3000)

    def test_watchdog_after_ready(self):
        records = [r for r in notify_records() if r.get("_PID") == self.server.pid]
        self.assertTrue(wait_for(lambda: sum(1 for r in notify_records() if r.get("_PID") == self.server.pid
                                             and r.get("message") == "WATCHDOG=1") >= 2, 30))
        records = [r["message"] for r in notify_records() if r.get("_PID") == self.server.pid]
        self.assertEqual(records.count("READY=1"), 1)
        self.assertEqual(records[0], "READY=1", "no watchdog before readiness")


@unittest.skipUnless(HW_TYPE == 1, "life cycle and failures on one profile")
class LifeCycle(unittest.TestCase):
    def setUp(self):
        clean_start_state()
        self.daemons = Daemons()

    def tearDown(self):
        self.daemons.stop()

    def test_sigterm_runs_the_stop_sequence(self):
        server = Server()
        self.assertTrue(server.ready())
        self.assertTrue(server.socket_up())
        out = subprocess.run([SERVER, "getProgress"], capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0)
        self.assertTrue(one_shot_reply(out.stdout)["header"]["success"])
        status = server.stop()
        self.assertNotIn(2162, codes(PUBLIC_LOG), "a clean start")
        self.assertEqual(status, 0)
        self.assertIn("Catched SIGINT-Signal", [row[2] for row in log_lines(PUBLIC_LOG) if len(row) > 2])
        self.assertFalse(os.path.exists(PID_FILE))
        self.assertFalse(os.path.exists(SOCKET))

    def test_second_start_keeps_link_local_entries_and_replaces_the_profinet_entry(self):
        for start in range(2):
            server = Server()
            self.assertTrue(server.ready())
            server.stop()
        messages = [row[2] for row in log_lines(PRIVATE_LOG) if len(row) > 2 and row[1] == "2205"]
        kept = [m for m in messages if m.startswith("MAC-Eintrag 1:80:c2:0:0:") and m.endswith("schon vorhanden!")]
        self.assertEqual(len(kept), 16, "the second start leaves every 01:80:C2 entry as it is")
        replaced = [m for m in messages if m.startswith("MAC-Eintrag 1:60:2b:ff:ff:0 pV") and "okay!" in m]
        self.assertEqual(len(replaced), 2, "01:60:2B:FF:FF:00 is written on every start")

    def test_sighup(self):
        server = Server()
        self.assertTrue(server.ready())
        self.assertEqual(server.stop(signal.SIGHUP), 0)
        self.assertIn(2217, codes(PUBLIC_LOG))
        self.assertFalse(os.path.exists(PID_FILE))

    def test_start_with_errors_runs_and_ends_with_1(self):
        # An unreadable configuration file makes its object's start fail; the server runs on.
        broken = CONFIG + "topologyConfig.json"
        os.makedirs(CONFIG, exist_ok=True)
        with open(broken, "w") as f:
            f.write("{not json")
        try:
            server = Server()
            self.assertTrue(server.ready())
            self.assertTrue(server.socket_up())
            self.assertIn(2162, codes(PUBLIC_LOG))
            self.assertIn(2025, codes(PUBLIC_LOG))
            self.assertEqual(server.stop(), 1)
            self.assertFalse(os.path.exists(PID_FILE))
            self.assertFalse(os.path.exists(SOCKET))
        finally:
            remove(broken)

    def test_second_instance_and_stale_pid_files(self):
        for stale in ("999999\n", ""):
            with open(PID_FILE, "w") as f:
                f.write(stale)
            server = Server()
            self.assertTrue(wait_for(lambda: read_text(PID_FILE) == "%d\n" % server.pid, 30), repr(stale))
            second = subprocess.run([SERVER, "--service"], capture_output=True, text=True, timeout=30)
            self.assertEqual(second.returncode, 1)
            with open(PID_FILE) as f:
                self.assertEqual(f.read(), "%d\n" % server.pid)
            self.assertTrue(server.ready())
            server.stop()

    def test_start_up_failures(self):
        # what, chip identity, injected fault, expected event (0: starts), calls absent after start
        cases = [
            ("group 0x100", ["--group", "0x100", "--id", "0x1234"], None, 0, ["gprtSetEgressFlood"]),
            ("group 0x100, id 0x2000", ["--group", "0x100", "--id", "0x2000"], None, 0, []),
            ("id 0x800", ["--group", "0", "--id", "0x800"], None, 0, ["msdQosPortCosToQueueSet"]),
            ("id 0x2000", ["--group", "0", "--id", "0x2000"], None, 0, []),
            ("unknown silicon", ["--group", "0", "--id", "0x1234"], None, 2024, []),
            ("failing scheduling", [], "msdPortSchedSet", 2183, []),
        ]
        for what, identity, fault, code, absent in cases:
            with self.subTest(what):
                clean_start_state()
                chip("init", "--type", str(HW_TYPE), *identity)
                if fault:
                    chip("fail", fault, "1")
                server = Server()
                if code == 0:
                    self.assertTrue(server.ready())
                    called = {c for c, _, _ in chip_calls(server.pid)}
                    for name in absent:
                        self.assertNotIn(name, called)
                    self.assertIn("msdPortSchedSet", called)
                    if what == "group 0x100, id 0x2000":
                        self.assertIn("gprtSetEgressFlood", called)
                    server.stop()
                    continue
                status = server.proc.wait(60)
                server.out.close()
                self.assertEqual(status, 1)
                self.assertIn(code, codes(PRIVATE_LOG))
                self.assertFalse(any(r.get("_PID") == server.pid and r.get("message") == "READY=1"
                                     for r in notify_records()))
                self.assertFalse(os.path.exists(PID_FILE))

    def test_sigterm_during_the_readiness_wait(self):
        self.daemons.stop()
        remove(READY_FILE)
        server = Server("--debug")
        self.assertTrue(wait_for(lambda: "Waiting for ZebOS" in read_text("/tmp/server.out"), 30))
        started = time.monotonic()
        status = server.stop(timeout=8)
        self.assertIn(status, (0, 1))
        self.assertLess(time.monotonic() - started, 8)
        self.assertIn(2182, codes(PUBLIC_LOG))
        self.assertFalse(os.path.exists(PID_FILE))
        self.daemons = Daemons()

    def test_sigterm_during_the_driver_retries(self):
        chip("fail", "qdLoadDriver", "-1")
        server = Server()
        self.assertTrue(wait_for(lambda: 2049 in codes(PRIVATE_LOG), 30))
        started = time.monotonic()
        status = server.stop(timeout=10)
        self.assertLess(time.monotonic() - started, 5, "the 2 s waits and the retries end on the stop signal")
        self.assertEqual(status, 1, "no driver: the switch identity check fails")
        self.assertIn(2182, codes(PUBLIC_LOG))
        self.assertLess(codes(PRIVATE_LOG).count(2049), 11)
        self.assertFalse(os.path.exists(PID_FILE))
        chip("clear")

    def test_enable_trailer(self):
        clean_start_state()
        chip("init", "--type", str(HW_TYPE))
        run = subprocess.run([SERVER, "--enable_trailer"], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout[-2000:])
        calls = chip_calls_all()
        self.assertIn(("gprtSetIngressMode", "port=%d value=1" % CPU), calls)
        forwarded = sorted(int(re.search(r"port=(\d+)", a).group(1)) for c, a in calls if c == "gstpSetPortState"
                           and a.endswith("value=3"))
        self.assertEqual(forwarded, list(range(HIGHEST + 1)))
        self.assertFalse(os.path.exists(PID_FILE))
        chip("fail", "gprtSetIngressMode", "1")
        run = subprocess.run([SERVER, "--enable_trailer"], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 1)


def one_shot_reply(stdout):
    """The quoted reply of a forwarded one-shot request; the identity readers may print before it."""
    start = stdout.index("'{")
    return json.loads(stdout[start + 1:stdout.rindex("}'") + 1])


def chip_calls_all():
    calls = []
    for line in chip("log").splitlines():
        m = re.match(r"\d+ (\S+) (.*) -> (-?\d+)$", line)
        if m:
            calls.append((m.group(1), m.group(2)))
    return calls


if __name__ == "__main__":
    unittest.main(verbosity=2)
