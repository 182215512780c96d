"""pingHost over a veth pair to a peer network namespace (tv-switch link): an answer, an address
without a host, an unknown name; tshark on the peer's end reads the echo requests. Runs as root
on the host, in two network namespaces of its own that it removes."""
import os
import selectors
import subprocess
import sys
import time
import unittest

BUILD = os.environ["TV_BUILD_DIR"]
SOURCE = os.environ["TV_SOURCE_DIR"]
PROBE = os.path.join(BUILD, "tests", "poe_ping_probe")
SWITCH = os.path.join(SOURCE, "platform", "switch", "tv-switch")
HERE = "tvping-a-%d" % os.getpid()
PEER = "tvping-b-%d" % os.getpid()
HERE_IP, PEER_IP, NO_HOST = "10.77.0.1", "10.77.0.2", "10.77.0.9"


def ip(*args, ns=None):
    prefix = ["ip", "-n", ns] if ns else ["ip"]
    subprocess.run(prefix + list(args), check=True, capture_output=True)


def remove_namespaces():
    for ns in (HERE, PEER):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def read_until(stream, done, timeout=20):
    """Lines of a line-buffered stream until done(lines) holds or the time is up."""
    lines, pending = [], ""
    end = time.monotonic() + timeout
    with selectors.DefaultSelector() as sel:
        sel.register(stream, selectors.EVENT_READ)
        while not done(lines) and time.monotonic() < end:
            if not sel.select(timeout=max(0.0, end - time.monotonic())):
                break
            chunk = os.read(stream.fileno(), 65536).decode()
            if not chunk:
                break
            pending += chunk
            *complete, pending = pending.split("\n")
            lines += complete
    return lines


def probe(target):
    out = subprocess.run(["ip", "netns", "exec", HERE, PROBE, target], check=True, capture_output=True,
                         text=True, timeout=30).stdout.split()
    return int(out[0]), int(out[1])


class Ping(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.addClassCleanup(remove_namespaces)
        for ns in (HERE, PEER):
            ip("netns", "add", ns)
            ip("link", "set", "lo", "up", ns=ns)
        subprocess.run([SWITCH, "link", HERE, "pa", PEER, "pb"], check=True)
        for ns, dev, address in ((HERE, "pa", HERE_IP), (PEER, "pb", PEER_IP)):
            ip("addr", "add", address + "/24", "dev", dev, ns=ns)
            ip("link", "set", dev, "up", ns=ns)
        cls.capture = subprocess.Popen(
            ["ip", "netns", "exec", PEER, "tshark", "-i", "pb", "-l", "-n", "-f", "icmp", "-T", "fields",
             "-e", "icmp.type", "-e", "icmp.checksum.status", "-e", "ip.len", "-e", "ip.hdr_len",
             "-e", "icmp.seq_le", "-e", "icmp.ident_le"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # tshark says when it captures.
        for line in cls.capture.stderr:
            if "Capture started" in line:
                break


    def test_answer_no_host_and_unknown_name(self):
        pid, answered = probe(PEER_IP)
        self.assertGreater(answered, 0)
        _, silent = probe(NO_HOST)
        self.assertEqual(silent, 0)
        _, unknown = probe("no-such-host.invalid")
        self.assertEqual(unknown, -1)

        ident = str(pid & 0xFFFF)
        lines = read_until(self.capture.stdout, lambda ls: any(l.startswith("0\t") and l.endswith("\t" + ident)
                                                                for l in ls))
        self.capture.terminate()
        requests = [line.split("\t") for line in lines if line.startswith("8\t")]
        ours = [r for r in requests if r[5] == ident]
        self.assertEqual(len(ours), 1, lines)
        _, checksum, total, header, sequence, _ = ours[0]
        self.assertEqual(checksum, "1", "a good checksum")
        self.assertEqual(int(total) - int(header), 64, "64 ICMP bytes")
        self.assertEqual(sequence, "12345")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
