"""A port guard end to end on a simulated switch (tv-sandbox start, tv-switch attach): poe-controller pings
front port 1's far end in netns tvpt-NAME from eth0 through the data plane; tshark there sees
the requests. With echo answers switched off there, after maxMisses + 1 misses the chip's log
shows the port off, the off time, on; the segment shows status 8 and the guard rebooting
meanwhile, and the guard's device ok once answers return. Runs as root on the host."""
import json
import os
import selectors
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from switchtest import wait_for  # noqa: E402

BUILD = os.environ["TV_BUILD_DIR"]
SOURCE = os.environ["TV_SOURCE_DIR"]
SANDBOX = os.path.join(SOURCE, "platform", "sandbox", "tv-sandbox")
SWITCH = os.path.join(SOURCE, "platform", "switch", "tv-switch")
SEGMENTS = os.path.join(SOURCE, "tests", "lib", "segments.py")
BOARD = os.path.join(BUILD, "bin", "tvBoardCtl")
DAEMON = os.path.join(BUILD, "bin", "poe-controller")
NAME = "poeg%d" % (os.getpid() % 100000)
FAR = "tvpt-" + NAME
DEVICE_IP, TARGET_IP = "10.88.0.1", "10.88.0.2"
# Physical port 1 is the controller's fourth port: record 3, board port 4 (node 0x3f, channels 2, 3).
RECORD, BOARD_PORT, NODE, OFF_BITS, ON_BITS = 3, "4", "0x3f", "0xc0", "0x0c"
MAX_MISSES, OFF_TIME = 2, 12
STATUS_RESTART, GUARD_OK, GUARD_REBOOTING = 8, 3, 4


def inside(*argv, check=True):
    return subprocess.run([SANDBOX, "exec", NAME, "--", *argv], check=check, capture_output=True, text=True,
                          timeout=60).stdout


def segment():
    """The PoE segment as JSON; {} before the daemon created it."""
    r = subprocess.run([SANDBOX, "exec", NAME, "--", "/usr/bin/python3", SEGMENTS, "poe", "get"],
                       capture_output=True, text=True, timeout=60)
    return json.loads(r.stdout) if r.returncode == 0 else {}


def record():
    return segment().get("ports", [{}] * (RECORD + 1))[RECORD]


def poe_log():
    out = []
    for line in inside(BOARD, "poe", "log").splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[1:4] == [NODE, "w", "0x19"]:
            out.append((int(parts[0]), parts[4]))
    return out


def far_ignores(on):
    subprocess.run(["ip", "netns", "exec", FAR, "sysctl", "-q", "-w",
                    "net.ipv4.icmp_echo_ignore_all=%d" % (1 if on else 0)], check=True)


class Guard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.addClassCleanup(lambda: (subprocess.run([SWITCH, "stop", NAME], capture_output=True),
                                     subprocess.run([SWITCH, "detach", NAME], capture_output=True)))
        subprocess.run([SANDBOX, "start", NAME, "--type", "1"], check=True, capture_output=True)
        subprocess.run([SWITCH, "attach", NAME, "1"], check=True, capture_output=True)
        inside("ip", "addr", "add", DEVICE_IP + "/24", "dev", "eth0")
        subprocess.run(["ip", "-n", FAR, "addr", "add", TARGET_IP + "/24", "dev", "p1"], check=True)
        cls.capture = subprocess.Popen(
            ["ip", "netns", "exec", FAR, "tshark", "-i", "p1", "-l", "-n", "-f", "icmp", "-T", "fields",
             "-e", "frame.time_epoch", "-e", "icmp.type", "-e", "ip.src"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for line in cls.capture.stderr:
            if "Capture started" in line:
                break
        cls.lines = []
        cls.sel = selectors.DefaultSelector()
        cls.sel.register(cls.capture.stdout, selectors.EVENT_READ)
        cls.daemon = subprocess.Popen([SANDBOX, "exec", NAME, "--", DAEMON], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        inside(BOARD, "poe", "attach", BOARD_PORT, "4")
        inside(BOARD, "poe", "load", BOARD_PORT, "400", "54000")
        assert wait_for(lambda: segment().get("portCount") == 4 and record().get("powered") == 1, 90), segment()

    @classmethod
    def tearDownClass(cls):
        inside("/bin/sh", "-c", "kill -TERM $(pgrep -x poe-controller)", check=False)
        cls.daemon.wait(timeout=20)
        cls.capture.terminate()
        cls.capture.wait(timeout=20)

    def requests(self):
        """(epoch seconds) of the echo requests tshark has seen so far."""
        while self.sel.select(timeout=0):
            chunk = os.read(self.capture.stdout.fileno(), 65536).decode()
            if not chunk:
                break
            self.lines.extend(chunk.splitlines())
        return [float(line.split("\t")[0]) for line in self.lines
                if line.split("\t")[1:] == ["8", DEVICE_IP]]

    def set_guard(self):
        """The raw writer's guard settings, written until the daemon echoes them (its status write
        and take hold the lock; this writer does not)."""
        fields = ["guardEnabled=1", "guardTarget=" + TARGET_IP, "guardMaxMisses=%d" % MAX_MISSES,
                  "guardPingInterval=0", "guardOffTime=%d" % OFF_TIME, "guardStartDelay=0"]
        for _ in range(10):
            inside("/usr/bin/python3", SEGMENTS, "poe", "set", "changeFlag=1")
            inside("/usr/bin/python3", SEGMENTS, "poe", "set", "--record", str(RECORD), *fields)
            inside("/usr/bin/python3", SEGMENTS, "poe", "set", "changeFlag=1")
            if wait_for(lambda: segment().get("changeFlag") == 0 and record().get("guardTarget") == TARGET_IP
                        and record().get("guardOffTime") == OFF_TIME, 15):
                return True
        return False

    def test_guard_pings_cycles_after_the_misses_and_recovers(self):
        self.assertTrue(self.set_guard(), segment())
        self.assertTrue(wait_for(lambda: record().get("guardState") == GUARD_OK, 30), record())
        self.assertTrue(wait_for(lambda: len(self.requests()) >= 2, 10), self.lines)

        cycles_before = len([v for _, v in poe_log() if v == OFF_BITS])
        far_ignores(True)
        ignored_at = time.time()
        rebooting = wait_for(lambda: (lambda r: r if r.get("guardState") == GUARD_REBOOTING else None)(record()), 30)
        self.assertTrue(rebooting, record())
        self.assertEqual(rebooting["status"], STATUS_RESTART)
        self.assertTrue(wait_for(lambda: len([v for _, v in poe_log() if v == ON_BITS]) > 0 and
                                 poe_log()[-1][1] == ON_BITS, OFF_TIME + 10), poe_log())
        log = poe_log()
        offs = [ms for ms, v in log if v == OFF_BITS]
        ons = [ms for ms, v in log if v == ON_BITS and offs and ms > offs[cycles_before]]
        self.assertTrue(offs and ons, log)
        self.assertAlmostEqual((ons[0] - offs[cycles_before]) / 1000.0, OFF_TIME, delta=1.5)
        # Exactly maxMisses + 1 unanswered requests came before the port went off.
        off_epoch = time.time() - (time.monotonic() - offs[cycles_before] / 1000.0)
        missed = [t for t in self.requests() if ignored_at - 0.05 < t < off_epoch + 0.05]
        self.assertEqual(len(missed), MAX_MISSES + 1, (missed, ignored_at, off_epoch))

        far_ignores(False)
        self.assertTrue(wait_for(lambda: record().get("guardState") == GUARD_OK, OFF_TIME + 30), record())
        self.assertTrue(wait_for(lambda: record().get("powered") == 1, 30), record())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
