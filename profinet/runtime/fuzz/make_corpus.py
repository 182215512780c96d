#!/usr/bin/python3
# Writes the seed corpus of the classifier and receive fuzz targets: frames a controller or
# neighbour sends, built with scapy, each with the switch's trailer, in the targets' record
# format ([u16 length, little-endian][frame with trailer] ...).
import os
import struct
import sys

from scapy.all import Dot1Q, Ether, raw
from scapy.contrib.pnio import PNIORealTimeCyclicDefaultRawData, PNIORealTimeCyclicPDU, ProfinetIO
from scapy.contrib.pnio_dcp import ProfinetDCP

OWN = "00:11:22:33:44:55"
CTRL = "00:0a:0b:0c:0d:0e"


def pad(b):
    return b + bytes(max(0, 60 - len(b)))


def trailer(port):
    return bytes([0x80, port, 0, 0])


def cyclic(counter, ds, fill, tagged=False, frame_id=0x8001):
    pdu = PNIORealTimeCyclicPDU(data=[PNIORealTimeCyclicDefaultRawData(data=bytes([fill]) * 40)], padding=b"",
                                cycleCounter=counter, dataStatus=ds, transferStatus=0)
    if tagged:
        return raw(Ether(dst=OWN, src=CTRL) / Dot1Q(prio=6, vlan=0) / ProfinetIO(frameID=frame_id) / pdu)
    return raw(Ether(dst=OWN, src=CTRL) / ProfinetIO(frameID=frame_id) / pdu)


def dcp(dst, frame_id, service):
    return pad(raw(Ether(dst=dst, src=CTRL) / ProfinetIO(frameID=frame_id) /
                   ProfinetDCP(service_id=service, service_type=0, xid=7, dcp_data_length=4, option=0xff,
                               sub_option=0xff)))


def lldp():
    tlvs = bytes([0x02, 0x07, 0x04]) + bytes.fromhex("000a0b0c0d0e") + bytes([0x04, 0x03, 0x07]) + b"p1" + \
        bytes([0x06, 0x02, 0x00, 0x78, 0x00, 0x00])
    return pad(raw(Ether(dst="01:80:c2:00:00:0e", src=CTRL, type=0x88CC) / tlvs))


def records(*frames):
    out = b""
    for f, port in frames:
        body = f + trailer(port)
        out += struct.pack("<H", len(body)) + body
    return out


SEEDS = {
    "cyclic_run": records((cyclic(32, 0x35, 1), 1), (cyclic(64, 0x35, 2), 1), (cyclic(96, 0x25, 3), 1)),
    "cyclic_old": records((cyclic(200, 0x35, 1), 1), (cyclic(100, 0x35, 2), 1), (cyclic(20, 0x35, 3), 1)),
    "cyclic_tagged": records((cyclic(32, 0x35, 1, tagged=True), 2)),
    "cyclic_invalid": records((cyclic(32, 0x31, 1), 1), (cyclic(64, 0x35, 1, frame_id=0x8002), 1)),
    "dcp": records((dcp("01:0e:cf:00:00:00", 0xFEFE, 5), 1), (dcp(OWN, 0xFEFD, 3), 3),
                   (dcp(OWN, 0xFEFF, 5), 4), (dcp("01:0e:cf:00:00:01", 0xFEFD, 3), 1)),
    "alarm": records((pad(raw(Ether(dst=OWN, src=CTRL) / ProfinetIO(frameID=0xFC01) / bytes(30))), 1),
                     (pad(raw(Ether(dst=OWN, src=CTRL) / ProfinetIO(frameID=0xFE01) / bytes(30))), 9)),
    "lldp": records((lldp(), 1), (lldp(), 15), (lldp(), 0)),
    "short": records((bytes(20), 1), (pad(b""), 1)),
}

if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
