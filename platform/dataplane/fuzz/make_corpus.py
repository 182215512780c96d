#!/usr/bin/python3
"""Writes the seed corpus of dataplane_fuzz: frames built with scapy as the daemons, the
kernel and peers send them, each prefixed by its source (0xFF eth0, else the switch port)."""
import os
import sys

from scapy.all import ARP, IP, UDP, Dot1Q, Ether, Raw

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(out, exist_ok=True)
lldp = Ether(dst="01:80:c2:00:00:0e", src="02:54:56:00:0d:1d", type=0x88CC) / Raw(b"\x02\x07\x04" + bytes(43))
mrp = Ether(dst="01:15:4e:00:00:01", src="02:54:56:00:0d:1d", type=0x88E3) / Raw(bytes(46))
rmu = bytes(Ether(dst="01:50:43:00:00:00", src="02:54:56:00:0d:1d", type=0xED5A)) + bytes([0, 0, 0, 1, 0, 2, 0, 1]) + \
    bytes(4) + bytes([2, 0, 27, 0, 0, 0]) + b"\xff" * 4
seeds = {
    "lldp-directed-port3": b"\xff" + bytes(lldp) + bytes([0x80, 0x08, 0xF0, 0]),
    "mrp-directed-port9": b"\xff" + bytes(mrp) + bytes([0x82, 0, 0xE0, 0]),
    "lldp-zero-trailer": b"\xff" + bytes(lldp) + bytes(4),
    "lldp-tagged-directed": b"\xff" + bytes(Ether(dst="01:80:c2:00:00:0e", src="02:00:00:00:00:01") /
                                           Dot1Q(vlan=5, prio=3, type=0x88CC) / Raw(bytes(46))) + bytes([0x80, 2, 0xE0, 0]),
    "ipv4-from-eth0": b"\xff" + bytes(Ether(dst="ff:ff:ff:ff:ff:ff") / IP(dst="255.255.255.255") / UDP(dport=67) / Raw(bytes(20))),
    "rmu-register-list": b"\xff" + rmu,
    "rmu-atu-dump": b"\xff" + bytes(Ether(dst="01:50:43:00:00:00", type=0xED5A)) + bytes([0, 0, 0, 1, 0, 0, 0, 0x30]) + bytes(4),
    "arp-from-port2": b"\x02" + bytes(Ether(dst="ff:ff:ff:ff:ff:ff", src="02:00:00:00:00:02") / ARP()),
    "tagged-from-port4": b"\x04" + bytes(Ether(dst="02:00:00:00:00:02", src="02:00:00:00:00:04") / Dot1Q(vlan=10) / IP() / UDP()),
    "runt": b"\xff" + bytes(13),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
