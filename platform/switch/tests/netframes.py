"""Raw frames on interfaces of other network namespaces, for the switch scenarios: a packet
socket per interface (opened inside its netns, used from here), VLAN tags put back from
PACKET_AUXDATA, and tshark dissecting what arrived."""
import contextlib
import ctypes
import errno
import os
import select
import socket
import struct
import subprocess
import tempfile
import time


_libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000
SOL_PACKET = 263
PACKET_AUXDATA = 8
PACKET_IGNORE_OUTGOING = 23
SO_RCVBUFFORCE = 33
ETH_P_ALL = 3
TP_STATUS_VLAN_VALID = 1 << 4
TP_STATUS_VLAN_TPID_VALID = 1 << 6


@contextlib.contextmanager
def netns(path):
    """Runs the body inside the network namespace at path (a file of ip netns or /proc)."""
    old = os.open("/proc/self/ns/net", os.O_RDONLY)
    new = os.open(path, os.O_RDONLY)
    try:
        if _libc.setns(new, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns " + path)
        yield
    finally:
        _libc.setns(old, CLONE_NEWNET)
        os.close(old)
        os.close(new)


def netns_path(name):
    return name if name.startswith("/") else "/run/netns/" + name


class Port:
    """A packet socket on interface ifname of netns; its queue holds `buffer` bytes of frames
    (past net.core.rmem_max only as root)."""

    def __init__(self, ns, ifname, buffer=1 << 21):
        self.name = ifname
        with netns(netns_path(ns)):
            s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
            s.bind((ifname, ETH_P_ALL))
        s.setsockopt(SOL_PACKET, PACKET_AUXDATA, 1)
        s.setsockopt(SOL_PACKET, PACKET_IGNORE_OUTGOING, 1)
        try:
            s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, buffer)
        except PermissionError:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer)
        self.sock = s

    def send(self, frame):
        self.sock.send(bytes(frame))

    def flush(self):
        self.recv(0.05)

    def recv(self, quiet=0.3, limit=5.0):
        """Frames until nothing arrived for `quiet` seconds (at most `limit`), tags restored."""
        frames = []
        end = time.monotonic() + limit
        while time.monotonic() < end:
            r, _, _ = select.select([self.sock], [], [], quiet)
            if not r:
                break
            try:
                data, anc, _, addr = self.sock.recvmsg(65536, socket.CMSG_SPACE(20))
            except OSError as e:
                if e.errno == errno.ENETDOWN:   # reported once when the interface went down
                    continue
                raise
            if addr[2] == socket.PACKET_OUTGOING:
                continue
            for level, kind, payload in anc:
                if level != SOL_PACKET or kind != PACKET_AUXDATA or len(payload) < 20:
                    continue
                status, _, _, _, _, tci, tpid = struct.unpack("=IIIHHHH", payload[:20])
                if status & TP_STATUS_VLAN_VALID:
                    if not status & TP_STATUS_VLAN_TPID_VALID:
                        tpid = 0x8100
                    data = data[:12] + struct.pack("!HH", tpid, tci) + data[12:]
            frames.append(data)
        return frames


def dissect(frames, fields):
    """tshark's view of frames: one dict of the named fields per frame."""
    if not frames:
        return []
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "f.pcap")
        with open(path, "wb") as out:
            out.write(struct.pack("=IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
            for f in frames:
                out.write(struct.pack("=IIII", 0, 0, len(f), len(f)) + f)
        cmd = ["tshark", "-r", path, "-T", "fields", "-E", "separator=|", "-E", "occurrence=f"]
        for f in fields:
            cmd += ["-e", f]
        out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    return [dict(zip(fields, line.split("|"))) for line in out.splitlines()]


def stats(path):
    """The data plane's counters (retried while it renames a new copy in)."""
    for _ in range(50):
        try:
            with open(path) as f:
                return {k: int(v) for k, v in (line.split() for line in f if line.strip())}
        except FileNotFoundError:
            time.sleep(0.02)
    raise RuntimeError("no counters at " + path)
