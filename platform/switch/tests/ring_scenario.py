#!/usr/bin/python3
"""LLDP across a ring of simulated switches: sent directed from switch 1's eth0 out of its
port A, it reaches switch 2's eth0 with a trailer naming the switch port behind its port B.
Usage: ring_scenario.py --from NS --to NS --out SWITCHPORT --in SWITCHPORT"""
import argparse
import os
import sys

from scapy.all import Ether, Raw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netframes  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("--from", dest="src", required=True)
ap.add_argument("--to", required=True)
ap.add_argument("--out", type=int, required=True)
ap.add_argument("--in", dest="inport", type=int, required=True)
a = ap.parse_args()

sender = netframes.Port(a.src, "eth0")
receiver = netframes.Port(a.to, "eth0")
receiver.flush()
me = "02:00:00:%02x:77:01" % (os.getpid() & 0xFF)
frame = bytes(Ether(dst="01:80:c2:00:00:0e", src=me, type=0x88CC) / Raw(b"\x02\x07\x04" + bytes(43)))
port = a.out
trailer = bytes([0x80 | (1 << (port - 8)), 0, 0xE0, 0]) if port >= 8 else bytes([0x80, 1 << port, 0xE0, 0])
sender.send(frame + trailer)
got = [f for f in receiver.recv(0.5) if f[6:12] == bytes.fromhex(me.replace(":", ""))]
rows = netframes.dissect(got, ["eth.type", "frame.len"])
ok = len(got) == 1 and got[0][-4:] == bytes([0x80, a.inport, 0, 0]) and rows[0]["eth.type"] == "0x88cc"
print("LLDP arrived %d time(s), trailer %s" % (len(got), got[0][-4:].hex() if got else "-"))
sys.exit(0 if ok else 1)
