#!/usr/bin/python3
"""Builds identity EEPROM images: block 1 (bytes 256..511) with copies of the 30-byte boot
record, block 2 (512..767) with copies of the 52-byte equipment record, each copy ending in the
zlib CRC-32 of what precedes it. Written apart from the library's reader on purpose."""
import argparse
import struct
import sys
import zlib

BLOCK1, BLOCK2, BLOCK_SIZE = 256, 512, 256
BOOT_RECORD, BOOT_COPIES = 30, 8
EQUIPMENT_RECORD, EQUIPMENT_COPIES = 52, 4
EQUIPMENT_FIELDS = ("foType", "pwr1SupplyType", "pwr2SupplyType", "ioType",
                    "relayType", "sdSupported", "dipSupported", "serialPortSupported")
# Bytes 0..3 of both records are not read; a fixed marker shows that nobody relies on them.
MARKER = b"\x5a\xa5\x01\x00"


def mac_bytes(text):
    parts = text.split(":")
    if len(parts) != 6:
        raise ValueError("MAC address needs six groups: " + text)
    return bytes(int(p, 16) for p in parts)


def boot_record(boot_selector, boot_count, mac, serial, hw_type):
    body = MARKER + struct.pack("<Ii", boot_selector, boot_count) + mac_bytes(mac) + struct.pack("<ii", serial, hw_type)
    assert len(body) == BOOT_RECORD - 4
    return body + struct.pack("<I", zlib.crc32(body))


def equipment_record(values):
    body = MARKER + struct.pack("<8I", *(values.get(f, 0) for f in EQUIPMENT_FIELDS)) + bytes(12)
    assert len(body) == EQUIPMENT_RECORD - 4
    return body + struct.pack("<I", zlib.crc32(body))


def corrupt(record):
    """The same record with a stored CRC that no longer matches."""
    return record[:-4] + bytes(b ^ 0xFF for b in record[-4:])


def block(record, copies, bad_copies):
    data = b"".join(corrupt(record) if i < bad_copies else record for i in range(copies))
    return data + b"\xff" * (BLOCK_SIZE - len(data))


def image(hw_type, mac, serial, boot_selector=0, boot_count=1, equipment=None,
          bad_boot_copies=0, bad_equipment_copies=0, size=1024):
    """The whole EEPROM file. bad_*_copies spoil the first copies of a block (all of them:
    no valid copy); size cuts or pads the file."""
    data = b"\xff" * BLOCK1
    data += block(boot_record(boot_selector, boot_count, mac, serial, hw_type), BOOT_COPIES, bad_boot_copies)
    data += block(equipment_record(equipment or {}), EQUIPMENT_COPIES, bad_equipment_copies)
    data += b"\xff" * max(0, size - len(data))
    return data[:size]


def main(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("output")
    p.add_argument("--hwtype", type=int, required=True)
    p.add_argument("--mac", default="02:54:56:00:00:01")
    p.add_argument("--serial", type=int, default=200000001)
    p.add_argument("--boot-selector", type=int, default=0)
    p.add_argument("--boot-count", type=int, default=1)
    for f in EQUIPMENT_FIELDS:
        p.add_argument("--" + f, type=int, default=0)
    p.add_argument("--bad-boot-copies", type=int, default=0)
    p.add_argument("--bad-equipment-copies", type=int, default=0)
    p.add_argument("--size", type=int, default=1024)
    a = p.parse_args(argv)
    equipment = {f: getattr(a, f) for f in EQUIPMENT_FIELDS}
    data = image(a.hwtype, a.mac, a.serial, a.boot_selector, a.boot_count, equipment,
                 a.bad_boot_copies, a.bad_equipment_copies, a.size)
    with open(a.output, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])
