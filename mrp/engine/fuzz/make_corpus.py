#!/usr/bin/python3
# Writes the seed corpus of the receiveFrame fuzz target: real MRP frames built with scapy,
# each wrapped in the target's record format ([port][VLAN][length][frame], [0xFF][ms]).
import os
import struct
import sys

from scapy.all import Dot1Q, Ether, Raw

SA = bytes.fromhex("020000000000")
OTHER = bytes.fromhex("029900000001")
UUID = bytes(range(1, 17))
COMMON = bytes([0x01, 0x12, 0x00, 0x07]) + UUID + b"\x00\x00"


def eth(dst, payload, vlan=None):
    if vlan is None:
        pkt = Ether(dst=dst, src="02:00:00:00:00:01", type=0x88E3) / Raw(payload)
    else:
        pkt = Ether(dst=dst, src="02:00:00:00:00:01", type=0x8100) / Dot1Q(prio=7, vlan=vlan, type=0x88E3) / Raw(payload)
    raw = bytes(pkt)
    return raw + b"\x00" * max(0, 60 - len(raw))


def test(sa, ts=10, vlan=None):
    tlv = bytes([2, 18]) + struct.pack(">H", 0x8000) + sa + struct.pack(">HHHI", 0, 1, 0, ts)
    return eth("01:15:4e:00:00:01", b"\x00\x01" + tlv + COMMON, vlan)


def tc(interval):
    tlv = bytes([3, 10]) + struct.pack(">H", 0x8000) + OTHER + struct.pack(">H", interval)
    return eth("01:15:4e:00:00:02", b"\x00\x01" + tlv + COMMON)


def link(kind, blocked, length=14):
    tlv = bytes([kind, length]) + OTHER + struct.pack(">HHH", 1, 80, blocked) + (b"\x00\x00" if length == 14 else b"")
    return eth("01:15:4e:00:00:02", b"\x00\x01" + tlv + COMMON)


def rec(port, frame, vlan=0):
    return bytes([port, vlan, len(frame)]) + frame


def tick(ms):
    return bytes([0xFF, ms])


seeds = {
    "own_test": rec(0, test(SA)) + tick(20) + rec(1, test(SA)),
    "foreign_test": rec(0, test(OTHER)),
    "tc_client": rec(2, tc(30), 5) + tick(30),
    "tc_zero": rec(2, tc(0), 5),
    "linkdown_unblocked": rec(0, link(4, 0)) + rec(1, test(SA)),
    "linkup_blocked": rec(1, link(5, 1)) + tick(10),
    "linkup_old": rec(0, link(5, 1, 12)),
    "tagged_test": rec(2, test(OTHER, vlan=5)),
    "timeouts": tick(20) + tick(20) + tick(20) + tick(20),
}
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
