"""End to end: the PROFINET stack (pn-harness) in a simulated switch, with scapy as the controller
and lldpd as the neighbour on front port 1's far end, and tshark dissecting what the stack sends.
Run by pn_runtime_e2e_scenario with the switch and the harness up; exit status 0 when every check
holds."""
import argparse
import json
import os
import socket
import subprocess
import sys
import time

SOURCE = os.environ.get("TV_SOURCE_DIR", "")
BUILD = os.environ.get("TV_BUILD_DIR", "")
SANDBOX_TOOL = os.path.join(SOURCE, "platform", "sandbox", "tv-sandbox")
sys.path.insert(0, os.path.join(SOURCE, "platform", "switch", "tests"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "lib"))

import netframes  # noqa: E402
from lldpd import Lldpd  # noqa: E402
from scapy.all import Dot1Q, Ether, raw  # noqa: E402
from scapy.contrib.pnio import PNIORealTimeCyclicDefaultRawData, PNIORealTimeCyclicPDU, ProfinetIO  # noqa: E402
from scapy.contrib.pnio_dcp import ProfinetDCP  # noqa: E402

COMP_DCP, COMP_ALM, COMP_LLDP, COMP_CMSU, COMP_CMIO = 7, 8, 17, 24, 26
DCP_GETSET, DCP_IDENTIFY = 100, 101
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


class Harness:
    """The harness's control socket: one line out, the reply up to the "." line back."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(30)
        self.sock.connect(path)
        self.buf = b""

    def ask(self, line):
        self.sock.sendall(line.encode() + b"\n")
        while b"\n.\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("harness closed the control socket")
            self.buf += chunk
        reply, self.buf = self.buf.split(b"\n.\n", 1)
        return reply.decode()

    def records(self, component, service=None):
        text = self.ask("records %d%s" % (component, "" if service is None else " %d" % service))
        rows = []
        for line in text.splitlines():
            parts = line.split()
            row = {"service": int(parts[0])}
            row.update(p.split("=", 1) for p in parts[1:])
            rows.append(row)
        return rows


def wait_for(what, timeout=15.0, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        got = what()
        if got:
            return got
        time.sleep(step)
    return what()


def far_mac(far, name):
    out = subprocess.run(["ip", "-n", far, "-j", "link", "show", name], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)[0]["address"]


def cyclic(dst, src, frame_id, counter, ds, data, tagged=False):
    pdu = PNIORealTimeCyclicPDU(data=[PNIORealTimeCyclicDefaultRawData(data=data)], padding=b"",
                                cycleCounter=counter, dataStatus=ds, transferStatus=0)
    if tagged:
        return raw(Ether(dst=dst, src=src) / Dot1Q(prio=6, vlan=0) / ProfinetIO(frameID=frame_id) / pdu)
    return raw(Ether(dst=dst, src=src) / ProfinetIO(frameID=frame_id) / pdu)


def provider(h, port, own):
    check(h.ask("setinput 0102030405060708") == "ok", "input data set")
    check(h.ask("input 8001 32 4 1") == "started", "the input IOCR started (CMSU 16)")
    port.flush()
    frames = [f for f in port.recv(0.3, 1.0) if f[6:12] == own and f[12:14] == b"\x81\x00"]
    check(len(frames) > 100, "cyclic frames reach the controller's port (%d in 1 s)" % len(frames))
    rows = netframes.dissect(frames[:200], ["pn_rt.frame_id", "pn_rt.cycle_counter", "pn_rt.ds", "pn_rt.ds_valid",
                                            "pn_rt.ds_primary", "pn_rt.transfer_status", "vlan.priority",
                                            "frame.protocols", "_ws.malformed", "_ws.expert"])
    check(rows and all(r["pn_rt.frame_id"] == "32769" for r in rows), "tshark: FrameID 0x8001")
    counters = [int(r["pn_rt.cycle_counter"]) for r in rows]
    steps = {(b - a) % 65536 for a, b in zip(counters, counters[1:])}
    check(steps == {128}, "tshark: the cycle counter steps 32 x 4 = 128 (%s)" % sorted(steps)[:4])
    check(all(r["pn_rt.ds"] == "0x35" and r["pn_rt.ds_valid"] == "0x01" and r["pn_rt.ds_primary"] == "0x01"
              for r in rows), "tshark: DataStatus 0x35, valid and primary")
    check(all(r["pn_rt.transfer_status"] == "0" and r["vlan.priority"] == "6" for r in rows),
          "tshark: TransferStatus 0, VLAN priority 6")
    check(all("pn_rt:pn_io" in r["frame.protocols"] for r in rows), "tshark: pn_rt:pn_io")
    check(all(not r["_ws.malformed"] and not r["_ws.expert"] for r in rows), "tshark: nothing malformed, no expert")
    check(all(f[20:29] == bytes([1, 2, 3, 4, 5, 6, 7, 8, 0x80]) for f in frames[:50]),
          "the application's input data and its IOPS are in the frame")
    check(len(frames[0]) == 64, "64 bytes on the wire (trailer taken off by the switch)")


def consumer(h, port, own, ctrl):
    # 32 ms cycle (32 x 32), data hold after 3 cycles.
    check(h.ask("output 8002 32 32 3") == "started", "the output IOCR started (CMSU 12)")
    counter = 0

    def send(ds, data, n, tagged=False):
        nonlocal counter
        for _ in range(n):
            counter = (counter + 1024) % 65536
            port.send(cyclic(own, ctrl, 0x8002, counter, ds, data, tagged))
            time.sleep(0.01)

    good = bytes([0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x80]) + bytes(31)
    send(0x35, good, 20)
    out = wait_for(lambda: h.ask("getoutput") if h.ask("getoutput").startswith("1122334455667788") else None)
    check(bool(out) and out.split()[1:] == ["80", "35"], "DS 0x35 reaches the application's buffers: %s" % out)
    check(len(h.records(COMP_CMIO, 1)) >= 1, "the first valid frame is reported to CMIO")
    other = bytes([0x99] * 8 + [0x80]) + bytes(31)
    send(0x25, other, 20)
    out = h.ask("getoutput")
    check(out.startswith("1122334455667788"), "DS 0x25 leaves the application's buffers alone: %s" % out)
    tagged = bytes([0xAB] * 8 + [0x80]) + bytes(31)
    send(0x35, tagged, 20, tagged=True)
    out = wait_for(lambda: h.ask("getoutput") if h.ask("getoutput").startswith("abab") else None)
    check(bool(out), "a priority-tagged controller's frames are accepted (the kernel took the tag)")
    h.ask("clear")
    held = wait_for(lambda: h.records(COMP_CMIO, 2), timeout=10)
    check(len(held) >= 1, "a silent controller brings the data-hold report (CMIO 2)")
    check(h.ask("stop output") == "stopped", "the output IOCR stops (CMSU 14)")


def discovery(h, port, own, ctrl):
    h.ask("clear")
    ident = raw(Ether(dst="01:0e:cf:00:00:00", src=ctrl) / ProfinetIO(frameID=0xFEFE) /
                ProfinetDCP(service_id=0x05, service_type=0x00, xid=0x1234, reserved=1, dcp_data_length=4,
                            option=0xff, sub_option=0xff))
    getset = raw(Ether(dst=own, src=ctrl) / ProfinetIO(frameID=0xFEFD) /
                 ProfinetDCP(service_id=0x03, service_type=0x00, xid=0x1235, dcp_data_length=4, option=0x02,
                             sub_option=0x02))
    alarm = raw(Ether(dst=own, src=ctrl) / ProfinetIO(frameID=0xFC01) / bytes(40))
    for f in (ident, getset, alarm):
        port.send(f)
    got = wait_for(lambda: h.records(COMP_DCP, DCP_IDENTIFY))
    check(len(got) == 1 and got[0]["port"] == "1", "DCP Identify reaches DCP from port 1: %s" % got)
    got = wait_for(lambda: h.records(COMP_DCP, DCP_GETSET))
    check(len(got) == 1 and got[0]["port"] == "1", "DCP Get/Set reaches DCP from port 1: %s" % got)
    got = wait_for(lambda: h.records(COMP_ALM, 13))
    copies = h.records(COMP_ALM, 15)
    check(len(got) == 1 and got[0]["port"] == "1" and got[0]["id"] == "fc01" and len(copies) == 1,
          "the FC01 alarm reaches ALM as copy (15) and frame (13) from port 1")


def lldp(h, far_sandbox):
    h.ask("clear")
    with Lldpd(far_sandbox, ["p1"]):
        got = wait_for(lambda: h.records(COMP_LLDP, 5), timeout=15)
        check(len(got) >= 1 and all(r["port"] == "1" for r in got), "lldpd's LLDP reaches LLDP with port 1")
        check(all(r["data"].startswith("0100" + "0180c200000e") for r in got), "port word 1, 0 in front of the frame")
        check(h.ask("link 1 down") == "ok", "link of port 1 set down in the app fake")
        # Frames already queued before the link went down may still arrive on a loaded machine.
        time.sleep(1.0)
        h.ask("clear")
        time.sleep(3)
        check(not h.records(COMP_LLDP, 5), "with the link down, lldpd's frames stop reaching LLDP")
        h.ask("link 1 up")
        got = wait_for(lambda: h.records(COMP_LLDP, 5), timeout=15)
        check(len(got) >= 1, "with the link up again they arrive")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--control", required=True)
    p.add_argument("--netns", required=True)
    p.add_argument("--far", required=True)
    p.add_argument("--far-sandbox", required=True)
    p.add_argument("--sandbox", required=True)
    p.add_argument("--notify", required=True)
    p.add_argument("--harness-pid", required=True)
    a = p.parse_args()
    h = Harness(a.control)
    check(h.ask("ping") == "ok", "the harness answers")
    notes = wait_for(lambda: open(a.notify).read() if "WATCHDOG=1" in open(a.notify).read() else "", timeout=10)
    check("READY=1" in notes and "WATCHDOG=1" in notes, "READY=1 and WATCHDOG=1 reached the notify socket")
    check(h.ask("filter") == "instructions 21 lldp=1 own=1 identify=1 hello=1 other=0 ipv4=0",
          "the attached filter, read back and run by libpcap")
    own = bytes.fromhex(h.ask("mac"))
    ctrl = far_mac(a.far, "p1")
    port = netframes.Port(a.far, "p1")
    check(h.ask("ar " + ctrl) == "ok", "an AR to the controller " + ctrl)
    discovery(h, port, own, ctrl)
    # Frames the kernel filter keeps out never reach the classifier (it would enter code 7).
    before = h.ask("codes")
    for etype in (0x0800, 0x88E3, 0x88B5):
        port.send(raw(Ether(dst=own, src=ctrl, type=etype) / bytes(46)))
    port.send(raw(Ether(dst="01:0e:cf:00:00:02", src=ctrl, type=0x8892) / bytes(46)))
    time.sleep(0.5)
    check(h.ask("codes") == before and "7" not in before.split(), "IPv4, MRP and other frames stay in the kernel")
    provider(h, port, own)
    consumer(h, port, own, ctrl)
    check(h.ask("stop input") == "stopped", "the input IOCR stops (CMSU 18)")
    time.sleep(1.0)
    port.flush()
    time.sleep(0.2)
    late = [f for f in port.recv(0.3, 0.5) if f[6:12] == own and f[12:14] == b"\x81\x00"]
    check(not late, "no cyclic frames after the stop")
    result = h.ask("controller " + ctrl)
    check(result == "result 0 stored 0", "the filter block switched off: nothing stored (%s)" % result)
    chip = subprocess.run([SANDBOX_TOOL, "exec", a.sandbox, "--", os.path.join(BUILD, "bin", "tv-chip"), "reg", "30",
                           "0", "1"], capture_output=True, text=True)
    check(chip.returncode == 0, "the filter block's master bit set on the chip")
    result = h.ask("controller " + ctrl)
    check(result == "result 1 stored 1", "the controller's source-MAC filter is set and stored: " + result)
    lldp(h, a.far_sandbox)
    check(h.ask("quit") == "bye", "the harness ends")
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
