#!/usr/bin/python3
"""Scenarios of one simulated switch, run on the host by switch_scenario_test with the
switch already up: scapy builds and sends frames on the far ends and on "eth0", tshark
dissects what arrived. Usage: switch_scenario.py GROUP --sandbox NAME --netns NS --far NS
--plane PID --stats FILE --cpu N --ports S:F,..."""
import argparse
import os
import signal
import subprocess
import sys
import time

from scapy.all import Dot1Q, Ether, Raw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netframes  # noqa: E402

sys.path.insert(0, os.path.join(os.environ["TV_SOURCE_DIR"], "platform/board/identity"))
import profiles  # noqa: E402

LLDP_MAC = "01:80:c2:00:00:0e"
BUILD = os.environ["TV_BUILD_DIR"]
SANDBOX_TOOL = os.path.join(os.environ["TV_SOURCE_DIR"], "platform/sandbox/tv-sandbox")
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def mac(case, sub=0):
    return "02:00:00:%02x:%02x:%02x" % (os.getpid() & 0xFF, case, sub)


class Switch:
    def __init__(self, a):
        self.a = a
        self.cpu = a.cpu
        self.ports = dict((int(s), int(f)) for s, f in (p.split(":") for p in a.ports.split(",")))
        self.eth0 = netframes.Port(a.netns, "eth0")
        self.far = {f: netframes.Port(a.far, "p%d" % f) for f in self.ports.values()}

    def inside(self, *argv):
        return subprocess.run([SANDBOX_TOOL, "exec", self.a.sandbox, "--"] + list(argv),
                              capture_output=True, text=True)

    def chip(self, *args):
        r = self.inside(BUILD + "/bin/tv-chip", *[str(x) for x in args])
        return r.stdout.strip()

    def table(self, *args):
        return self.inside(BUILD + "/bin/tv-dataplane", *[str(x) for x in args]).returncode

    def stats(self):
        time.sleep(0.12)   # the data plane writes its counters at most every 50 ms
        return netframes.stats(self.a.stats)

    def flush(self):
        time.sleep(0.1)
        for p in [self.eth0] + list(self.far.values()):
            p.flush()

    def collect(self, quiet=0.3):
        """Frames per place ("eth0" or a front number) whose source is one of ours."""
        got = {"eth0": [f for f in self.eth0.recv(max(quiet, 0.5)) if f[6:9] == bytes.fromhex("020000")]}
        for f, p in self.far.items():
            got[f] = [x for x in p.recv(0.05) if x[6:9] == bytes.fromhex("020000")]
        return got

    def wait_link(self, front, up):
        for _ in range(100):
            if self.stats().get("link.p%d" % front) == (1 if up else 0):
                return True
        return False


def trailer(port, bridge=False):
    b2 = 0xF0 if bridge else 0xE0
    if port >= 8:
        return bytes([0x80 | (1 << (port - 8)), 0, b2, 0])
    return bytes([0x80, 1 << port, b2, 0])


def lldp(src, size=60, tag=None):
    p = Ether(dst=LLDP_MAC, src=src)
    if tag:
        p = p / Dot1Q(vlan=tag[0], prio=tag[1], type=0x88CC)
    else:
        p.type = 0x88CC
    raw = bytes(p / Raw(b"\x02\x07\x04" + b"\x00" * 64))
    return raw[:size]


def data(dst, src, size=60, etype=0x88B5, tag=None):
    p = Ether(dst=dst, src=src)
    if tag:
        p = p / Dot1Q(vlan=tag[0], prio=tag[1], type=etype)
    else:
        p.type = etype
    raw = bytes(p)
    return raw + bytes((i & 0xFF for i in range(size - len(raw))))


def group_trailer(sw):
    sw.flush()
    fronts = sorted(sw.ports.items())
    for n, (s, f) in enumerate(fronts):
        sw.eth0.send(lldp(mac(1, s)) + trailer(s, bridge=n % 2 == 1))
    got = sw.collect()
    for s, f in fronts:
        here = [x for x in got[f] if x[6:12] == bytes.fromhex(mac(1, s).replace(":", ""))]
        elsewhere = sum(1 for g, fr in got.items() if g != f for x in fr if x[6:12] == here[0][6:12]) if here else 0
        check(len(here) == 1 and len(here[0]) == 60 and elsewhere == 0,
              "directed send to switch port %d leaves front port %d only, trailer stripped" % (s, f))

    before = sw.stats()
    first_s, first_f = fronts[0]
    vec = trailer(first_s)
    naming_none = bytes([vec[0] | 0x08, vec[1] | (1 << sw.cpu if sw.cpu < 8 else 0), vec[2], 0])
    if sw.cpu >= 8:
        naming_none = bytes([naming_none[0] | (1 << (sw.cpu - 8)), naming_none[1], vec[2], 0])
    sw.eth0.send(lldp(mac(2)) + naming_none)
    got = sw.collect()
    after = sw.stats()
    check(len(got[first_f]) == 1 and after["drop.noSuchPort"] - before["drop.noSuchPort"] == 2,
          "bits naming no port (the CPU, port 11) are counted, the named port still gets it")

    s3, f3 = fronts[2]
    subprocess.run(["ip", "-n", sw.a.far, "link", "set", "p%d" % f3, "down"], check=True)
    check(sw.wait_link(f3, False), "far end down takes the link down")
    before = sw.stats()
    sw.eth0.send(lldp(mac(3)) + trailer(s3))
    got = sw.collect()
    after = sw.stats()
    # The kernel's own frames from eth0 may meet the down link too: at least ours is counted.
    seen = [x for v in got.values() for x in v if x[6:12] == bytes.fromhex(mac(3).replace(":", ""))]
    check(after["drop.linkDown"] > before["drop.linkDown"] and not seen,
          "a directed send to a down link leaves nowhere and is counted")
    subprocess.run(["ip", "-n", sw.a.far, "link", "set", "p%d" % f3, "up"], check=True)
    check(sw.wait_link(f3, True), "far end up restores the link")

    sw.eth0.send(lldp(mac(4)) + bytes(4))
    got = sw.collect()
    check(all(len(got[f]) == 1 and len(got[f][0]) == 60 for f in sw.far),
          "four zero bytes: stripped and flooded as entering at the CPU port")
    sw.far[first_f].send(data(mac(4), mac(5)))
    got = sw.collect()
    check(len(got["eth0"]) == 1 and all(not got[f] for f in sw.far),
          "the address learned at the CPU port takes a unicast to eth0 only")

    before = sw.stats()
    sw.eth0.send(lldp(mac(6)) + bytes([0x00, 0x01, 0xE0, 0x00]))
    sw.eth0.send(lldp(mac(6)) + bytes([0x80, 0x01, 0x00, 0x00]))
    got = sw.collect()
    after = sw.stats()
    check(all(not v for v in got.values()) and after["drop.badTrailer"] - before["drop.badTrailer"] == 2,
          "trailers of neither form are dropped and counted")

    ip = data("ff:ff:ff:ff:ff:ff", mac(7), size=64, etype=0x0800)[:60] + bytes([0x80, 0x01, 0xE0, 0x00])
    sw.eth0.send(ip)
    got = sw.collect()
    check(all(len(got[f]) == 1 and got[f][0] == ip for f in sw.far),
          "kernel traffic (IPv4) passes whole, its last bytes untouched")

    s4, f4 = fronts[3]
    sw.far[f4].send(data("ff:ff:ff:ff:ff:ff", mac(8), size=42))
    sw.far[f4].send(data("ff:ff:ff:ff:ff:ff", mac(9), size=1514))
    sw.far[f4].send(data("ff:ff:ff:ff:ff:ff", mac(10), size=60, tag=(5, 3)))
    got = sw.collect()
    rows = netframes.dissect(got["eth0"], ["frame.len", "eth.src", "vlan.id", "vlan.priority", "data.data"])
    by_src = {r["eth.src"]: r for r in rows}
    tail = "80%02x0000" % s4
    r8, r9, r10 = by_src.get(mac(8)), by_src.get(mac(9)), by_src.get(mac(10))
    check(r8 and r8["frame.len"] == "64" and r8["data.data"].endswith("00" * 4 + tail),
          "42 bytes reach eth0 as 60 + 80 %02x 00 00 (tshark)" % s4)
    check(r9 and r9["frame.len"] == "1518" and r9["data.data"].endswith(tail), "1514 bytes reach eth0 whole + trailer")
    check(r10 and r10["vlan.id"] == "5" and r10["vlan.priority"] == "3" and r10["data.data"].endswith(tail),
          "a tagged frame keeps VID and priority towards eth0")

    s7, f7 = fronts[6]
    sw.eth0.send(lldp(mac(11), size=64, tag=(5, 6)) + trailer(s7))
    got = sw.collect()
    rows = netframes.dissect(got[f7], ["eth.src", "vlan.id", "vlan.priority", "eth.type"])
    check(len(rows) == 1 and rows[0]["vlan.id"] == "5" and rows[0]["vlan.priority"] == "6",
          "a tagged directed send keeps VID and priority towards the port")


def set_state(sw, s, state):
    sw.chip("reg", s, 4, 0x7C | state)


def group_forwarding(sw):
    sw.flush()
    fronts = sorted(sw.ports.items())
    (s1, f1), (s2, f2), (s3, f3) = fronts[0], fronts[1], fronts[2]
    sw.far[f1].send(data("ff:ff:ff:ff:ff:ff", mac(20)))
    sw.collect()
    sw.far[f2].send(data(mac(20), mac(21)))
    got = sw.collect()
    check(len(got[f1]) == 1 and sum(len(v) for k, v in got.items() if k != f1) == 0,
          "a learned address goes to its one port")

    set_state(sw, s3, 1)
    check(sw.table("fdb", "add", LLDP_MAC, 0, 1 << sw.cpu, 15) == 0, "management entry for LLDP towards the CPU")
    sw.far[f3].send(data("ff:ff:ff:ff:ff:ff", mac(22)))
    sw.far[f3].send(lldp(mac(23)))
    got = sw.collect()
    rows = netframes.dissect(got["eth0"], ["eth.src", "frame.len"])
    check(all(r["eth.src"] != mac(22) for r in rows) and all(not got[f] for f in sw.far),
          "a blocking port drops data")
    check([r["eth.src"] for r in rows] == [mac(23)] and got["eth0"][0][-4:] == bytes([0x80, s3, 0, 0]),
          "LLDP entering a blocking port reaches eth0 by its state-15 entry, trailer naming the port")
    sw.eth0.send(lldp(mac(24)) + trailer(s3))
    got = sw.collect()
    check(len(got[f3]) == 1, "a directed send leaves a blocking port")

    set_state(sw, s3, 0)
    sw.far[f3].send(lldp(mac(25)))
    got = sw.collect()
    check(all(not v for v in got.values()), "a disabled port passes nothing, not even LLDP")
    set_state(sw, s3, 3)

    (s4, f4), (s5, f5), (s6, f6) = fronts[3], fronts[4], fronts[5]
    for s in (s4, s5, s6):
        sw.chip("reg", s, 8, 0x30)
    sw.chip("reg", s4, 7, 10)
    tags = ["3"] * 11
    tags[s4], tags[s5] = "1", "2"
    check(sw.table("vtu", "add", 10, 2, "".join(tags)) == 0, "VLAN 10: one port untagged, one tagged")
    sw.far[f4].send(data("ff:ff:ff:ff:ff:ff", mac(26)))
    got = sw.collect()
    rows = netframes.dissect(got[f5], ["vlan.id", "eth.src"])
    check(len(rows) == 1 and rows[0]["vlan.id"] == "10" and not got[f6] and not got["eth0"],
          "an untagged frame of the default VID leaves the tagged member tagged, no one else")
    sw.far[f5].send(data(mac(26), mac(27), tag=(10, 0)))
    sw.far[f5].send(data("ff:ff:ff:ff:ff:ff", mac(28), tag=(20, 0)))
    got = sw.collect()
    rows = netframes.dissect(got[f4], ["vlan.id", "eth.src"])
    check(len(rows) == 1 and rows[0]["vlan.id"] == "" and rows[0]["eth.src"] == mac(27),
          "a tagged frame leaves the untagged member untagged; VLAN 20 goes nowhere")
    for s in (s4, s5, s6):
        sw.chip("reg", s, 8, 0)

    (s7, f7) = fronts[6]
    sw.chip("reg", s7, 4, 0x7B)
    sw.far[f1].send(data(mac(29, 9), mac(29)))
    sw.far[f1].send(data("01:00:5e:00:00:01", mac(30)))
    got = sw.collect()
    srcs7 = [x[6:12].hex(":") for x in got[f7]]
    check(mac(29) not in srcs7 and mac(30) in srcs7 and any(mac(29) in [x[6:12].hex(":") for x in got[f]] for f in sw.far if f != f7),
          "egress flooding off keeps unknown unicast out, multicast still floods")
    sw.chip("reg", s7, 4, 0x7F)


def group_link(sw):
    (s2, f2) = sorted(sw.ports.items())[1]
    poller = subprocess.Popen([SANDBOX_TOOL, "exec", sw.a.sandbox, "--", BUILD + "/tests/switch_probe", "irq-count", "1500"],
                              stdout=subprocess.PIPE, text=True)
    check(poller.stdout.readline().strip() == "ready", "a poller waits on IRQ_SWITCH")
    subprocess.run(["ip", "-n", sw.a.far, "link", "set", "p%d" % f2, "down"], check=True)
    check(sw.wait_link(f2, False), "the far end set down clears the link")
    out = poller.communicate(timeout=10)[0]
    check("edges 1 level 0" in out, "one IRQ_SWITCH event, the line held low (%s)" % out.strip())
    g1 = int(sw.chip("reg", 27, 0), 16)
    g2 = int(sw.chip("reg", 28, 0), 16)
    check(g1 & 0x80 and g2 == 1 << s2, "device 27 bit 7 and the port's device 28 bit (0x%x, 0x%x)" % (g1, g2))
    r = sw.inside(BUILD + "/tests/switch_probe", "regs", "28/0", "27/0")
    check(r.returncode == 0 and "28/0 0x%04x" % (1 << s2) in r.stdout, "the cause read over the RMU (%s)" % r.stdout.strip())
    lines = sw.inside(BUILD + "/bin/tvBoardCtl", "lines").stdout
    check(any(l.split()[-1] == "IRQ_SWITCH" and l.split()[2] == "1" for l in lines.splitlines() if l.split()),
          "reading the cause lets IRQ_SWITCH go high")
    r = sw.inside(BUILD + "/tests/switch_probe", "regs", "28/25=0", "28/24=%x" % (0x9400 | s2 << 5 | 22),
                  "28/24=%x" % (0x9800 | s2 << 5 | 17), "28/25")
    check("28/25 0xa000" in r.stdout, "PHY status of a down copper port (%s)" % r.stdout.strip())
    subprocess.run(["ip", "-n", sw.a.far, "link", "set", "p%d" % f2, "up"], check=True)
    check(sw.wait_link(f2, True), "up restores the link")
    r = sw.inside(BUILD + "/tests/switch_probe", "regs", "28/0", "28/24=%x" % (0x9800 | s2 << 5 | 17), "28/25")
    check("28/25 0xa460" in r.stdout and "28/0 0x%04x" % (1 << s2) in r.stdout,
          "up: PHY status 0xA460, the port's cause set again (%s)" % r.stdout.strip())


def group_badinput(sw):
    import random
    rnd = random.Random(4)
    sw.flush()
    before = sw.stats()
    sent = 0
    for i in range(300):
        body = lldp(mac(40, i & 0xFF))
        sw.eth0.send(body + bytes(rnd.randrange(256) for _ in range(4)))
        sent += 1
    for n in (14, 15, 19, 20, 27, 28, 33):
        req = bytes(Ether(dst="01:50:43:00:00:00", src=mac(41), type=0xED5A) / Raw(bytes([0, 0, 0, 0, 0, 0x02, 0, 9])))
        sw.eth0.send(req[:n])
    for f in sw.far.values():
        for n in (14, 15, 61, 1514):
            f.send(bytes(rnd.randrange(256) for _ in range(n)))
    time.sleep(0.5)
    sw.flush()
    after = sw.stats()
    check(after["received"] > before["received"] and after["drop.rmuBad"] - before["drop.rmuBad"] == 7,
          "cut RMU requests are dropped and counted")
    check(after["drop.badTrailer"] > before["drop.badTrailer"], "random trailers are dropped and counted")
    sw.far[sorted(sw.far)[0]].send(data("ff:ff:ff:ff:ff:ff", mac(42)))
    got = sw.collect()
    check(len(got["eth0"]) == 1, "the data plane forwards on after bad input")


def group_rmu(sw):
    probe = BUILD + "/tests/switch_probe"
    cpu = netframes.Port("/proc/%d/ns/net" % sw.a.plane, "cpu")
    cpu.flush()
    r = sw.inside(probe, "regs", "27/12=1234", "27/12")
    frames = [f for f in cpu.recv(0.2) if f[12:14] == b"\xed\x5a"]
    seq = int(r.stdout.split()[3]) if r.stdout.startswith("rc 0") else -1
    check(r.returncode == 0 and "27/12 0x1234" in r.stdout, "a register list written and read back over the RMU")
    own = bytes.fromhex(profiles.identity(sw.a.type)["mac"].replace(":", ""))
    req = frames[0] if frames else b""
    check(len(req) == 28 + 12 + 4 and req[-4:] == b"\xff" * 4 and req[6:12] == own and req[19] == seq,
          "the request leaves as length + 4 with trailing 0xFF, the own MAC and sequence %d" % seq)

    both = [subprocess.Popen([SANDBOX_TOOL, "exec", sw.a.sandbox, "--", probe, "loop", "40"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True) for _ in range(2)]
    ends = [p.communicate(timeout=60) for p in both]
    seqs = set(o.split()[1] for o, _ in ends if o.startswith("seq"))
    check(all(p.returncode == 0 for p in both) and len(seqs) == 2 and
          not any("RMU-Response-Error" in e for _, e in ends),
          "two processes exchange at once, each only its answers (none of the other's reaches its socket)")

    r = sw.inside(probe, "filter")
    rows = dict(l.rsplit(" ", 1) for l in r.stdout.splitlines() if " " in l)
    check(rows.get("instructions") == "10" and rows.get("answer") == "65535" and
          all(rows.get(k) == "0" for k in ("other sequence", "other source", "other type", "18 bytes")),
          "the filter read back with SO_GET_FILTER passes only its answers (libpcap bpf_filter)")

    # Live: while the chip drops the requests, forged answers for every sequence number (from
    # another source, or 18 bytes long) arrive; none may be taken for the answer.
    sw.chip("fail", "rmuDrop", 20)
    waiting = subprocess.Popen([SANDBOX_TOOL, "exec", sw.a.sandbox, "--", probe, "raw", "40"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    forged = []
    for n in range(1, 255):
        head = own + bytes.fromhex("605544332211") + b"\xed\x5a" + bytes([0, 0, 0, 0, 0, n])
        forged.append(head + bytes(100 - len(head)))
        forged.append((own + bytes.fromhex("605544332210") + b"\xed\x5a" + bytes(6))[:18])
    while waiting.poll() is None:
        for f in forged:
            cpu.send(f)
        time.sleep(0.05)
    out, err = waiting.communicate()
    check(out.startswith("rc 0 length 60") and "wrong" not in err and "BPF" not in err,
          "forged answers (other source, 18 bytes, other sequence numbers) never reach the socket (%s)" % out.strip())
    sw.chip("clear")
    sw.chip("fail", "rmuWrongDevice", 21)
    t0 = time.monotonic()
    r = sw.inside(probe, "raw", "40")
    given_up = time.monotonic() - t0
    reboots = sw.inside("cat", "/run/tvSwitchSim/reboots").stdout
    check("rc 1 length 0" in r.stdout and "reboot" in reboots,
          "a wrong device in byte 16 ends in a recorded restart after 21 sends (%.1f s)" % given_up)
    sw.chip("clear")
    sw.chip("fail", "rmuDrop", 20)
    r = sw.inside(probe, "raw", "40")
    check(r.stdout.startswith("rc 0") and "byte19 0x77" in r.stdout, "20 dropped requests still succeed, byte 19 restored")
    sw.chip("clear")
    cpu.flush()
    r = sw.inside(probe, "raw", "1515")
    check(r.stdout.startswith("rc 1") and not [f for f in cpu.recv(0.2) if f[12:14] == b"\xed\x5a"],
          "1515 bytes give 1 and nothing on the wire")
    for i in range(96):
        sw.table("fdb", "add", "02:10:00:00:%02x:%02x" % (i // 8, i), i % 3, 1 << (i % 4), 7 if i % 2 else 1)
    r = sw.inside(probe, "atu-dump")
    check(r.returncode == 0 and "match" in r.stdout, "msdRMUAtuDump over the data plane matches the model (%s)" % r.stdout.strip())


def proc_stat(pid):
    """State and parent pid of a process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return fields[0], int(fields[1])


def burst(sw, sender, sink, count, src, dst):
    """`count` full-size frames sent from far port `sender` while the data plane is stopped, so
    they all wait in the queue of its socket; then the plane runs on. Result: how many of them
    arrived at far port `sink`."""
    # The plane's parent (nsenter) stops itself with its child: it is continued too.
    parent = proc_stat(sw.a.plane)[1]
    os.kill(sw.a.plane, signal.SIGSTOP)
    try:
        for _ in range(200):
            if proc_stat(sw.a.plane)[0] == "T":
                break
            time.sleep(0.01)
        frame = data(dst, src, size=1514)
        for _ in range(count):
            sender.send(frame)
    finally:
        os.kill(sw.a.plane, signal.SIGCONT)
        os.kill(parent, signal.SIGCONT)
    wanted = bytes.fromhex(src.replace(":", ""))
    return sum(1 for f in sink.recv(0.5, limit=30) if f[6:12] == wanted)


def group_burst(sw):
    """A burst into one port that the data plane cannot read at once waits in its socket's
    queue; a longer one overflows it, and the port's drop.kernel counter tells what was lost."""
    (s1, f1), (s2, f2) = sorted(sw.ports.items())[:2]
    # Holds whatever the data plane passes on, so only the plane's queue can lose a frame.
    sink = netframes.Port(sw.a.far, "p%d" % f2, buffer=64 << 20)
    sw.far[f2].send(data("ff:ff:ff:ff:ff:ff", mac(50)))
    sw.flush()
    sink.flush()
    port = "drop.kernel.p%d" % f1

    before = sw.stats()
    got = burst(sw, sw.far[f1], sink, 1000, mac(51), mac(50))
    after = sw.stats()
    check(got == 1000 and after[port] == before[port] and after["drop.kernel"] == before["drop.kernel"],
          "a burst of 1,000 full-size frames into one port waits in its queue and arrives whole (%d, %s %d)"
          % (got, port, after[port] - before[port]))

    sent = 8000
    got = burst(sw, sw.far[f1], sink, sent, mac(52), mac(50))
    last = sw.stats()
    lost = last[port] - after[port]
    check(lost > 0 and got + lost == sent and last["drop.kernel"] - after["drop.kernel"] == lost,
          "past its queue the kernel drops frames, and %s counts every one (%d arrived, %d counted, %d sent)"
          % (port, got, lost, sent))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("group")
    for o in ("--sandbox", "--netns", "--far", "--stats", "--ports"):
        ap.add_argument(o, required=True)
    ap.add_argument("--cpu", type=int, required=True)
    ap.add_argument("--plane", type=int, default=0)
    ap.add_argument("--type", type=int, default=1)
    a = ap.parse_args()
    sw = Switch(a)
    globals()["group_" + a.group](sw)
    if failures:
        print("drop counters: " + " ".join("%s %d" % kv for kv in sorted(sw.stats().items())
                                           if kv[0].startswith("drop.") and kv[1]))
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
