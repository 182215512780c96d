"""A port guard end to end on a simulated switch of board type 1 driven from the host (root):
the run command's programs (poe-controller before the server), a static address on eth0, a
guard set through the server on physical port 1, whose target is front port 1's far end in netns
tvpt-NAME, reached through the data plane; tshark there sees the requests. With echo answers
switched off there, after maxMisses + 1 misses the chip's log shows the port off, the off time,
on; the server shows status 8 and the guard rebooting meanwhile, the device ok once answers
return. Every address stays inside the test's namespaces."""
import os
import selectors
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from switchhost import BUILD, Switch, wait_for  # noqa: E402

BOARD = os.path.join(BUILD, "bin", "tvBoardCtl")
DEVICE_IP, TARGET_IP = "10.88.0.1", "10.88.0.2"
# Physical port 1 is the controller's fourth port: board port 4 (node 0x3f, channels 2, 3).
PORT, BOARD_PORT, NODE, OFF_BITS, ON_BITS = 1, "4", "0x3f", "0xc0", "0x0c"
MAX_MISSES, OFF_TIME = 2, 12


class Guard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.switch = Switch("poeg%d" % (os.getpid() % 100000))
        cls.addClassCleanup(cls.switch.stop)
        body = {"useDhcp": False, "ipAddress": DEVICE_IP, "subnetMask": "255.255.255.0", "gateway": "10.88.0.254",
                "useProfinet": False}
        assert wait_for(lambda: cls.switch.request("setIpConfig", body)["header"]["errorNumber"] == 0, timeout=30,
                        step=0.5)
        assert wait_for(lambda: DEVICE_IP + "/24" in cls.switch.addresses(), timeout=30)
        subprocess.run(["ip", "-n", cls.switch.far, "addr", "add", TARGET_IP + "/24", "dev", "p1"], check=True)
        cls.capture = subprocess.Popen(
            ["ip", "netns", "exec", cls.switch.far, "tshark", "-i", "p1", "-l", "-n", "-f", "icmp", "-T", "fields",
             "-e", "frame.time_epoch", "-e", "icmp.type", "-e", "ip.src"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        cls.addClassCleanup(lambda: (cls.capture.terminate(), cls.capture.wait(timeout=20)))
        for line in cls.capture.stderr:
            if "Capture started" in line:
                break
        cls.lines = []
        cls.sel = selectors.DefaultSelector()
        cls.sel.register(cls.capture.stdout, selectors.EVENT_READ)
        cls.switch.run(BOARD, "poe", "attach", BOARD_PORT, "4", check=True)
        cls.switch.run(BOARD, "poe", "load", BOARD_PORT, "400", "54000", check=True)
        assert wait_for(lambda: cls.poe_port()["status"] == "STATUS_POWERED", timeout=90), cls.poe_port()

    @classmethod
    def poe_port(cls, name="PoeConfig"):
        body = cls.switch.request("get" + name)["body"]
        return next((p for p in body["ports"] if p["portNumber"] == PORT), {"status": None})

    def guard(self):
        return self.poe_port("PoeGuardConfig")

    def far_ignores(self, on):
        subprocess.run(["ip", "netns", "exec", self.switch.far, "sysctl", "-q", "-w",
                        "net.ipv4.icmp_echo_ignore_all=%d" % (1 if on else 0)], check=True)

    def switches(self):
        """(ms, value) of the writes to the port's node's power buttons, from the chip's log."""
        out = []
        for line in self.switch.run(BOARD, "poe", "log", check=True).stdout.splitlines():
            parts = line.split()
            if len(parts) >= 5 and parts[1:4] == [NODE, "w", "0x19"]:
                out.append((int(parts[0]), parts[4]))
        return out

    def requests(self):
        """Epoch seconds of the echo requests from the switch that tshark has seen so far."""
        while self.sel.select(timeout=0):
            chunk = os.read(self.capture.stdout.fileno(), 65536).decode()
            if not chunk:
                break
            self.lines.extend(chunk.splitlines())
        return [float(line.split("\t")[0]) for line in self.lines if line.split("\t")[1:] == ["8", DEVICE_IP]]

    def test_guard_pings_cycles_after_the_misses_and_recovers(self):
        guard = {"portNumber": PORT, "isActive": True, "targetIp": TARGET_IP, "startDelay": 0,
                 "maxMisses": MAX_MISSES, "pingInterval": 0, "turnOffTime": OFF_TIME}
        self.assertEqual(self.switch.request("setPoeGuardConfig", {"ports": [guard]})["header"]["errorNumber"], 0)
        self.assertTrue(wait_for(lambda: self.guard()["status"] == "GUARD_DERVICE_OK", timeout=30), self.guard())
        self.assertTrue(wait_for(lambda: len(self.requests()) >= 2, timeout=10), self.lines)

        offs_before = len([v for _, v in self.switches() if v == OFF_BITS])
        before = time.time()
        self.far_ignores(True)
        ignored_at = time.time()
        self.assertTrue(wait_for(lambda: self.guard()["status"] == "GUARD_DEVICE_REBOOTING", timeout=30),
                        self.guard())
        self.assertEqual(self.poe_port()["status"], "STATUS_RESTART")
        self.assertTrue(wait_for(lambda: self.switches()[-1][1] == ON_BITS
                                 and len([v for _, v in self.switches() if v == OFF_BITS]) > offs_before,
                                 timeout=OFF_TIME + 10), self.switches())
        log = self.switches()
        off = [ms for ms, v in log if v == OFF_BITS][offs_before]
        on = next(ms for ms, v in log if v == ON_BITS and ms > off)
        self.assertAlmostEqual((on - off) / 1000.0, OFF_TIME, delta=1.5)
        # maxMisses + 1 unanswered requests before the port went off (one sent while the
        # setting took effect may count either way).
        off_epoch = time.time() - (time.monotonic() - off / 1000.0)
        missed = [t for t in self.requests() if ignored_at < t < off_epoch]
        unsure = [t for t in self.requests() if before < t <= ignored_at]
        self.assertIn(len(missed), {MAX_MISSES + 1} | ({MAX_MISSES} if unsure else set()), missed)

        self.far_ignores(False)
        self.assertTrue(wait_for(lambda: self.guard()["status"] == "GUARD_DERVICE_OK", timeout=OFF_TIME + 30),
                        self.guard())
        self.assertTrue(wait_for(lambda: self.poe_port()["status"] == "STATUS_POWERED", timeout=30),
                        self.poe_port())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
