"""The configuration server's SMI client on a simulated switch (profile TV_HARDWARE_TYPE): after
READY=1 one connection to each protocol-daemon stand-in and none to the absent MRP daemon, whose
failure is logged; the copper-port set-up at start seen in the NSM stand-in; nothing left
connected after SIGTERM. Runs inside tv-sandbox with the notify listener; sockets through ss -xp."""
import csv
import json
import os
import re
import signal
import socket
import subprocess
import time
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from switchtest import BUILD, NOTIFY, PRIVATE_LOG, PUBLIC_LOG, SERVER, SOURCE, notify_records, remove, wait_for  # noqa: E402

HW_TYPE = int(os.environ.get("TV_HARDWARE_TYPE", "1"))
TV_CHIP = os.path.join(BUILD, "bin", "tv-chip")
LAUNCHER = os.path.join(SOURCE, "platform", "protocol-daemons", "tv-protocol-daemons")
READY_FILE = "/tmp/zebosInitDone"
NSM_CONTROL = "/tmp/.tvStandin-nsm.ctl"
STANDINS = ["/tmp/.nsmapiserv", "/tmp/.lacpapiserv", "/tmp/.mstpapiserv", "/tmp/.rmonapiserv", "/tmp/.8021xapiserv"]
MRP_SOCKET = "/tmp/.ringvaultapiserv"
IF_SET_UP = "9"  # request type of smi_if_set_up
# Interfaces the start-up brings up: device port types 7 and 8 ("eth" + mapping number).
SET_UP = {12: ["eth1", "eth2"]}


def log_rows(path):
    """(code, message, reference, level) of each event-log line."""
    try:
        with open(path, newline="") as f:
            return [(int(r[1]), r[2], r[3], int(r[4])) for r in csv.reader(f) if len(r) > 4 and r[1].isdigit()]
    except FileNotFoundError:
        return []


def stream_sockets():
    """Connected Unix stream sockets: (local path or '*', inode, peer inode, pids holding it)."""
    out = subprocess.run(["ss", "-xpH"], capture_output=True, text=True, check=True).stdout
    sockets = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 8 or fields[0] != "u_str" or fields[1] != "ESTAB":
            continue
        pids = {int(p) for p in re.findall(r"pid=(\d+)", " ".join(fields[8:]))}
        sockets.append((fields[4], int(fields[5]), int(fields[7]), pids))
    return sockets


def standin_connections(pid):
    """Per stand-in socket path, how many of its connections lead to a socket of process pid."""
    sockets = stream_sockets()
    mine = {inode for _, inode, _, pids in sockets if pid in pids}
    counts = {}
    for path, _, peer, _ in sockets:
        if path in STANDINS + [MRP_SOCKET] and peer in mine:
            counts[path] = counts.get(path, 0) + 1
    return counts


def standin_sockets_in_use():
    return [path for path, _, _, _ in stream_sockets() if path in STANDINS + [MRP_SOCKET]]


def nsm_control(line):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(10)
        sock.connect(NSM_CONTROL)
        sock.sendall(line.encode() + b"\n")
        data = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data.decode()
            data += chunk


def nsm_dump():
    interfaces, requests = {}, []
    for line in nsm_control("dump").splitlines():
        words = line.split()
        if words[:1] == ["if"]:
            interfaces[words[1]] = dict(w.split("=", 1) for w in words[2:])
        elif words[:1] == ["request"]:
            requests.append(" ".join(words[1:]))
    return interfaces, requests


class Switch:
    """Stand-ins (they create the readiness file), then the server until READY=1."""

    def __init__(self, nsm_rules=()):
        for path in (PUBLIC_LOG, PRIVATE_LOG, READY_FILE):
            remove(path)
        subprocess.run([TV_CHIP, "init", "--type", str(HW_TYPE)], capture_output=True, check=True)
        self.daemons = subprocess.Popen([LAUNCHER], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_for(lambda: os.path.exists(READY_FILE), 20), "stand-ins not ready"
        for rule in nsm_rules:
            assert nsm_control("rule " + rule) == "ok\n", rule
        self.out = open("/tmp/server.out", "wb")
        self.server = subprocess.Popen([SERVER, "--service"], stdout=self.out, stderr=subprocess.STDOUT)
        ready = wait_for(lambda: any(r.get("message") == "READY=1" and r.get("_PID") == self.server.pid
                                     for r in notify_records()), 60)
        if not ready:
            self.close()
            raise AssertionError(open("/tmp/server.out", errors="replace").read()[-3000:])

    def stop_server(self):
        if self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
        try:
            return self.server.wait(30)
        finally:
            self.out.close()

    def close(self):
        if self.server.poll() is None:
            self.server.kill()
            self.server.wait()
        if not self.out.closed:
            self.out.close()
        self.daemons.send_signal(signal.SIGTERM)
        self.daemons.wait(20)


class SmiClientOnSwitch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.switch = Switch()

    @classmethod
    def tearDownClass(cls):
        cls.switch.close()

    def test_connections_to_the_standins(self):
        counts = standin_connections(self.switch.server.pid)
        self.assertEqual(counts, {path: 1 for path in STANDINS})

    def test_missing_mrp_daemon(self):
        private = log_rows(PRIVATE_LOG)
        self.assertIn((2137, "Error in initializing RINGVAULT API client!", "smi_client_create_n_start()", 3), private)
        codes = [row[0] for row in private]
        self.assertEqual(codes.count(2137), 1)
        # Only the MRP slot failed: NSM and MSTP were reached.
        self.assertNotIn(2136, codes)
        self.assertNotIn(2139, codes)

    def test_copper_port_set_up(self):
        interfaces, requests = nsm_dump()
        want = SET_UP.get(HW_TYPE, [])
        self.assertEqual(sorted(r.split()[1] for r in requests if r.split()[0] == IF_SET_UP), want)
        for name in want:
            self.assertEqual(interfaces[name]["up"], "1", name)
        self.assertNotIn(2183, [row[0] for row in log_rows(PUBLIC_LOG)])


@unittest.skipUnless(HW_TYPE in SET_UP, "no port to bring up")
class RefusedSetUp(unittest.TestCase):
    def test_refused_port_is_logged_and_start_goes_on(self):
        refused = SET_UP[HW_TYPE][-1]
        switch = Switch(["%s %s code -6990" % (IF_SET_UP, refused)])
        try:
            interfaces, _ = nsm_dump()
            for name in SET_UP[HW_TYPE]:
                self.assertEqual(interfaces[name]["up"], "0" if name == refused else "1", name)
            public = log_rows(PUBLIC_LOG)
            self.assertEqual([row for row in public if row[0] == 2183],
                             [(2183, "Error setting Port to forwarding", "initSwitchRegisters()", 3)])
        finally:
            switch.close()


class Stop(unittest.TestCase):
    def test_sigterm_closes_every_connection(self):
        switch = Switch()
        try:
            self.assertEqual(len(standin_connections(switch.server.pid)), len(STANDINS))
            self.assertIn(switch.stop_server(), (0, 1))
            with open("/tmp/server.out", errors="replace") as f:
                self.assertIn("Cleaning up SMI client... \33[32mokay", f.read(), "the stop sequence closed the client")
            # Each stand-in closes its side once it reads the end of the stream.
            self.assertEqual(wait_for(lambda: not standin_sockets_in_use(), 10), True, standin_sockets_in_use())
            self.assertEqual(switch.daemons.poll(), None, "the stand-ins outlive the client")
            nsm_dump()
        finally:
            switch.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
