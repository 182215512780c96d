#!/usr/bin/python3
# Writes malformed MRP frames with scapy and checks that the engine's analyser drops
# each with its own trace (the analyser tool runs under the sanitizers of the build).
import logging
import os
import struct
import subprocess
import sys
import tempfile

from scapy.all import Dot1Q, Ether, Raw, wrpcap

# Cut frames are raw bytes; scapy warns about their link type, which is meant.
logging.getLogger("scapy.runtime").setLevel(logging.ERROR)

TEST = "01:15:4e:00:00:01"
CONTROL = "01:15:4e:00:00:02"
SRC = "02:00:00:00:00:01"
SA = bytes.fromhex("020000000000")
UUID = bytes(range(1, 17))


def common(seq=7):
    return bytes([0x01, 0x12]) + struct.pack(">H", seq) + UUID + b"\x00\x00"


def test_tlv(length=18):
    body = struct.pack(">H", 0x8000) + SA + struct.pack(">HHHI", 0, 1, 0, 1234)
    return bytes([0x02, length]) + body


def link_tlv(kind=0x05, length=14, padding=b"\x00\x00"):
    body = SA + struct.pack(">HHH", 1, 80, 1)
    if length == 14:
        body += padding
    return bytes([kind, length]) + body


def mrp(payload, version=1):
    return struct.pack(">H", version) + payload


def frame(payload, dst=TEST, vlan=None, tpid=0x8100, ethertype=0x88E3):
    if vlan is None:
        return Ether(dst=dst, src=SRC, type=ethertype) / Raw(payload)
    return Ether(dst=dst, src=SRC, type=tpid) / Dot1Q(prio=7, vlan=vlan, type=ethertype) / Raw(payload)


def padded(pkt):
    raw = bytes(pkt)
    return Ether(raw + b"\x00" * max(0, 60 - len(raw)))


cases = []  # (packet, accepted, expected trace part)
cases.append((padded(frame(mrp(test_tlv() + common()))), 1, ""))
cases.append((padded(frame(mrp(test_tlv(16) + common()))), 0,
              "MRP_TEST_TLV Header. Length wrong (actual=16 required=18)"))
cases.append((padded(frame(mrp(test_tlv() + common()), vlan=5, tpid=0x9100)), 0, "LT unequal"))
cases.append((padded(frame(mrp(test_tlv() + common(), version=2))), 0, "MRP_Ver unequal"))
cases.append((padded(frame(mrp(bytes([0x7F, 18]) + test_tlv()[2:] + common()))), 0,
              "Unknown MRP_PDU type or wrong length"))
cases.append((padded(frame(mrp(link_tlv(length=12) + common()), dst=CONTROL)), 1,
              "Received old frame: MRP_LINKUP_TLV. Compatibility mode!"))
cases.append((padded(frame(mrp(link_tlv(padding=b"\x00\x01") + common()), dst=CONTROL)), 0,
              "MRP_Common TLV unequal"))

# Every cut of valid frames short of the Common TLV's end (End TLV and padding are not read).
valid = [
    (bytes(frame(mrp(test_tlv() + common()))), 14 + 2 + 20 + 20),
    (bytes(frame(mrp(test_tlv() + common()), vlan=5)), 18 + 2 + 20 + 20),
    (bytes(frame(mrp(link_tlv(kind=0x04) + common()), dst=CONTROL)), 14 + 2 + 16 + 20),
]
for raw, end in valid:
    cases.append((Ether(raw[:end]), 1, ""))
    for cut in range(end):
        cases.append((Raw(raw[:cut]), 0, "Frame too short (length=%d " % cut))


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "bad.pcap")
        wrpcap(path, [c[0] for c in cases], linktype=1)
        out = subprocess.run([tool, path], capture_output=True, text=True, check=True).stdout.splitlines()
    failures = 0
    if len(out) != len(cases):
        print("expected %d lines, got %d" % (len(cases), len(out)))
        return 1
    for (pkt, accepted, trace), line in zip(cases, out):
        number, got, text = (line.split(" ", 2) + [""])[:3]
        if int(got) != accepted or trace not in text or (trace == "" and text != ""):
            print("frame %s: expected %d '%s', got %s '%s'" % (number, accepted, trace, got, text))
            failures += 1
        elif accepted == 0 and text.count("|") != 0:
            print("frame %s: more than one trace: %s" % (number, text))
            failures += 1
    print("%d frames, %d failures" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
