"""What the scenario scripts share: the system's paths inside a sandbox, the JSON-socket client,
the event-log and notify readers, a bounded wait, the PROFINET test peer and a ping from a
network namespace of its own. Imported by the scripts under tests/."""

import collections
import csv
import json
import os
import signal
import socket
import subprocess
import time

BUILD = os.environ.get("TV_BUILD_DIR", "")
SOURCE = os.environ.get("TV_SOURCE_DIR", "")
SERVER = os.path.join(BUILD, "bin", "zul_application_layer")
SOCKET = "/tmp/jsonSocket"
PID_FILE = "/var/run/zul_application_layer_server.pid"
PUBLIC_LOG = "/tmp/logs/logfile.csv"
PRIVATE_LOG = "/tmp/logs/logfile_private.csv"
NOTIFY = "/run/tvSandbox/records/notify.jsonl"
CONFIG = "/data/etc/zulServer/config/"
FACTORY = "/data/etc/zulServer/factorySettings/"


def parse_reply(raw):
    """A socket reply: quoted JSON text and its NUL. Returns the decoded object (ordered)."""
    assert raw.endswith(b"\0"), raw[-20:]
    text = raw[:-1].decode("ascii")
    assert text[0] == "'" and text[-1] == "'", text[:40]
    return json.loads(text[1:-1], object_pairs_hook=collections.OrderedDict)


def read_all(sock):
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def request(text, timeout=40):
    """One request over the JSON socket; the reply object."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        sock.connect(SOCKET)
        sock.sendall(text.encode() if isinstance(text, str) else text)
        return parse_reply(read_all(sock))


def log_lines(path):
    """The rows of an event-log CSV file; none when it does not exist."""
    try:
        with open(path, newline="") as f:
            return list(csv.reader(f))
    except FileNotFoundError:
        return []


def records(path):
    """The complete records of a listener's file; a line still being written is left out."""
    try:
        with open(path) as f:
            text = f.read()
    except FileNotFoundError:
        return []
    return [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]


def notify_records():
    return records(NOTIFY)


def wait_for(predicate, timeout=10, step=0.05):
    """Polls until the predicate gives a true value or the time is up; returns its last value."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


class Server:
    """zul_application_layer --debug, its console output in /tmp/server.out."""

    def __init__(self, start_timeout=60):
        self.out = open("/tmp/server.out", "ab")
        self.proc = subprocess.Popen([SERVER, "--debug"], stdout=self.out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + start_timeout
        while not os.path.exists(SOCKET):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("server did not open its socket")
            time.sleep(0.05)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.wait()

    def wait(self, timeout=30):
        status = self.proc.wait(timeout=timeout)
        self.out.close()
        return status


PEER = os.path.join(BUILD, "tests", "pn-peer", "bin", "pn-device")


class Peer:
    """The PROFINET daemon's test peer; one command line in, one answer line out."""

    def __init__(self):
        self.proc = subprocess.Popen([PEER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        assert self.proc.stdout.readline().strip() == "ready"

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def command(self, *lines):
        """Commands that must each answer "ok"."""
        for line in lines:
            answer = self.ask(line)
            assert answer == "ok", (line, answer)

    def dump(self):
        return json.loads(self.ask("dump"))

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=10)


PINGER = r"""
import socket, struct, sys
def checksum(data):
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    total = (total >> 16) + (total & 0xffff)
    return ~(total + (total >> 16)) & 0xffff
packet = struct.pack("!BBHHH", 8, 0, 0, 0x7a11, 1) + b"a-ping!"
packet = packet[:2] + struct.pack("!H", checksum(packet + b"\0")) + packet[4:]
with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP) as s:
    s.settimeout(2)
    for attempt in range(5):
        s.sendto(packet, (sys.argv[1], 0))
        try:
            while True:
                data, peer = s.recvfrom(2048)
                icmp = data[(data[0] & 15) * 4:]
                if peer[0] == sys.argv[1] and icmp[0] == 0 and icmp[4:6] == b"\x7a\x11":
                    sys.exit(0)
        except socket.timeout:
            pass
sys.exit(1)
"""


def ping_from_a_peer_namespace():
    """A veth pair from this netns to one made here for the peer; the peer pings this side."""
    tag = "%x" % os.getpid()
    near, far = "pngn" + tag, "pngf" + tag
    holder = subprocess.Popen(["unshare", "--net", "sleep", "60"])
    try:
        peer_ns = "/proc/%d/ns/net" % holder.pid
        wait_for(lambda: os.readlink(peer_ns) != os.readlink("/proc/self/ns/net"))

        def run(*cmd, inside=False):
            prefix = ["nsenter", "--net=" + peer_ns] if inside else []
            subprocess.run(prefix + list(cmd), check=True, timeout=20)

        run("ip", "link", "add", near, "type", "veth", "peer", "name", far, "netns", str(holder.pid))
        run("ip", "addr", "add", "192.0.2.1/24", "dev", near)
        run("ip", "link", "set", near, "up")
        run("ip", "link", "set", "lo", "up", inside=True)
        run("ip", "addr", "add", "192.0.2.2/24", "dev", far, inside=True)
        run("ip", "link", "set", far, "up", inside=True)
        result = subprocess.run(["nsenter", "--net=" + peer_ns, "/usr/bin/python3", "-c", PINGER, "192.0.2.1"],
                                timeout=30)
        return result.returncode == 0
    finally:
        subprocess.run(["ip", "link", "del", near], capture_output=True)
        holder.kill()
        holder.wait()
