"""Cyclic PROFINET frames built by scapy, as a controller would send them, one hex line per row.
Row: FRAMEID:COUNTER:DS:TS:DATALEN:FILL[:tag], values in decimal or 0x hex; 'tag' adds a
priority tag (VLAN 0, priority 6) in front of the EtherType."""
import argparse

from scapy.all import Dot1Q, Ether, raw
from scapy.contrib.pnio import PNIORealTimeCyclicDefaultRawData, PNIORealTimeCyclicPDU, ProfinetIO


def frame(dst, src, row):
    parts = row.split(":")
    frame_id, counter, ds, ts, length, fill = (int(p, 0) for p in parts[:6])
    pdu = PNIORealTimeCyclicPDU(data=[PNIORealTimeCyclicDefaultRawData(data=bytes([fill]) * length)], padding=b"",
                                cycleCounter=counter, dataStatus=ds, transferStatus=ts)
    if len(parts) > 6 and parts[6] == "tag":
        return Ether(dst=dst, src=src) / Dot1Q(prio=6, vlan=0) / ProfinetIO(frameID=frame_id) / pdu
    return Ether(dst=dst, src=src) / ProfinetIO(frameID=frame_id) / pdu


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dst", required=True)
    p.add_argument("--src", required=True)
    p.add_argument("rows", nargs="+")
    a = p.parse_args()
    for row in a.rows:
        print(raw(frame(a.dst, a.src, row)).hex())


if __name__ == "__main__":
    main()
