#!/usr/bin/python3
"""Stand-in firmware images for the simulated PoE controller: two files of fixed-seed bytes,
sram-1.bin (2048 bytes) and sram-2.bin (16384 bytes), and "digests" with one line per image,
"NAME SIZE CRC32" (zlib's CRC-32 in hex). The bytes mean nothing; the board model only checks
that a download delivers them unchanged. Same seed, same bytes, on every host."""

import argparse
import hashlib
import os
import sys
import zlib

IMAGES = (("sram-1.bin", 2048), ("sram-2.bin", 16384))
SEED = b"tvSwitch simulated PoE SRAM"


def image_bytes(name, size):
    """SHA-256 in counter mode over seed and name: independent of Python's random module."""
    out = bytearray()
    block = 0
    while len(out) < size:
        out += hashlib.sha256(SEED + b"/" + name.encode() + block.to_bytes(4, "big")).digest()
        block += 1
    return bytes(out[:size])


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir", help="folder for the images and their digests")
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    lines = []
    for name, size in IMAGES:
        data = image_bytes(name, size)
        write_atomic(os.path.join(args.outdir, name), data)
        lines.append("%s %d %08x\n" % (name, size, zlib.crc32(data)))
    write_atomic(os.path.join(args.outdir, "digests"), "".join(lines).encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
