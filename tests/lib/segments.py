"""Shared-memory segments read and written from Python at the offsets this build's programs use
(printed by tv-layout from offsetof). Writes take no lock: a test uses them where no program
writes the same fields at the same time. Imported by the scenario scripts under tests/."""

import json
import mmap
import os
import struct
import subprocess

BUILD = os.environ.get("TV_BUILD_DIR", "")
TV_LAYOUT = os.path.join(BUILD, "bin", "tv-layout")
FORMATS = {"u8": "=B", "u16": "=H", "u32": "=I", "f64": "=d"}


class Segment:
    """One segment by the layout's name ("poe"); mapped once it exists."""

    def __init__(self, layout="poe"):
        out = subprocess.run([TV_LAYOUT, layout], check=True, capture_output=True, text=True).stdout
        self.layout = json.loads(out)
        self.path = "/dev/shm" + self.layout["name"]
        self.map = None

    def exists(self):
        return os.path.exists(self.path)

    def open(self):
        """Maps the segment (the programs create it). Returns self."""
        if self.map is None:
            with open(self.path, "r+b") as f:
                self.map = mmap.mmap(f.fileno(), self.layout["size"])
        return self

    def _where(self, name, record):
        if record is None:
            offset, kind = self.layout["fields"][name]
            return offset, kind
        table = self.layout["records"]["ports"]
        assert 0 <= record < table["count"], record
        offset, kind = table["fields"][name]
        return table["offset"] + record * table["size"] + offset, kind

    def get(self, name, record=None):
        offset, kind = self._where(name, record)
        self.open()
        if kind.startswith("text:"):
            raw = self.map[offset:offset + int(kind[5:])]
            return raw.split(b"\0", 1)[0].decode("latin-1")
        fmt = FORMATS[kind]
        return struct.unpack_from(fmt, self.map, offset)[0]

    def set(self, name, value, record=None):
        offset, kind = self._where(name, record)
        self.open()
        if kind.startswith("text:"):
            size = int(kind[5:])
            raw = value.encode("latin-1") if isinstance(value, str) else value
            assert len(raw) <= size, (name, len(raw))
            self.map[offset:offset + size] = raw.ljust(size, b"\0")
        else:
            struct.pack_into(FORMATS[kind], self.map, offset, value)

    def record(self, index):
        """All fields of one port record as a dict."""
        return {name: self.get(name, index) for name in self.layout["records"]["ports"]["fields"]}

