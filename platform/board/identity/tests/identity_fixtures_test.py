#!/usr/bin/python3
"""The identity fixture writes, for every board profile, the inputs its board has: EEPROM
copies whose CRC-32 holds, the ARMv7 or older-board detection inputs, the eMMC marker."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

here = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
import eeprom  # noqa: E402
import profiles  # noqa: E402

FIXTURE = os.path.join(here, "..", "..", "fixtures.d", "10-identity")


def first_valid(block, size, copies):
    for i in range(copies):
        rec = block[i * size:(i + 1) * size]
        if struct.unpack("<I", rec[-4:])[0] == zlib.crc32(rec[:-4]):
            return i, rec
    return None, None


class IdentityFixture(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tv-identity-")

    def tearDown(self):
        shutil.rmtree(self.root)

    def build(self, hw_type):
        subprocess.run([FIXTURE, str(hw_type), self.root], check=True)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def test_every_profile(self):
        for t in profiles.TYPES:
            with self.subTest(type=t):
                shutil.rmtree(self.root)
                os.mkdir(self.root)
                self.build(t)
                p = profiles.identity(t)
                data = open(self.path("sys/bus/i2c/devices/0-0051/eeprom"), "rb").read()
                self.assertEqual(len(data), 1024)
                i, boot = first_valid(data[256:512], 30, 8)
                self.assertEqual(i, 0)
                selector, count = struct.unpack("<Ii", boot[4:12])
                serial, hw = struct.unpack("<ii", boot[18:26])
                self.assertEqual((selector, count, serial, hw), (0, p["bootCount"], p["serial"], t))
                self.assertEqual(":".join("%02x" % b for b in boot[12:18]), p["mac"])
                i, equipment = first_valid(data[512:768], 52, 4)
                self.assertEqual(i, 0)
                self.assertEqual(list(struct.unpack("<8I", equipment[4:36])),
                                 [p[f] for f in eeprom.EQUIPMENT_FIELDS])
                cpuinfo = open(self.path("proc/cpuinfo")).read()
                armv7 = t in (13, 15)
                self.assertEqual("ARMv7" in cpuinfo, armv7)
                self.assertEqual(os.path.exists(self.path("usr/local/sbin/barebox-state")), armv7)
                cmdline = open(self.path("proc/cmdline")).read()
                self.assertIn(" root=/dev/mmcblk0p2 ", cmdline)
                self.assertTrue(cmdline.endswith("\n") and cmdline.count("\n") == 1, cmdline)
                self.assertEqual(os.path.exists(self.path("sys/class/gpio/gpio69/value")), not armv7)
                self.assertEqual(os.path.exists(self.path("sys/class/gpio/gpio18/value")), not armv7)
                hwmon = self.path("sys/bus/i2c/devices/0-0049/hwmon/hwmon0/name")
                self.assertEqual(open(hwmon).read().startswith("lm73") if os.path.exists(hwmon) else False, not armv7)
                mmc = self.path("dev/mmcblk0p2")
                self.assertEqual(os.path.exists(mmc), t == 12)
                if t == 12:
                    image = open(mmc, "rb").read()
                    at = image.find(b"hardwareversion")
                    # Across the first 1024-byte boundary: only a reader that carries bytes over finds it.
                    self.assertLess(at, 1024)
                    self.assertGreater(at + 15, 1024)

    def test_barebox_state_prints_the_store(self):
        for t in (13, 15):
            with self.subTest(type=t):
                self.build(t)
                out = subprocess.run([self.path("usr/local/sbin/barebox-state"), "-d"],
                                     capture_output=True, text=True, check=True).stdout
                p = profiles.identity(t)
                values = dict(line.split("=", 1) for line in out.splitlines())
                self.assertEqual(values["ethaddr"], p["mac"])
                self.assertEqual(values["serial"], str(p["serial"]))
                self.assertEqual(values["hwtype"], str(t))
                self.assertEqual(values["fotype"], str(p["foType"]))
                self.assertEqual(values["reserved0"], str(p["hwVersion"]))
        bad = subprocess.run([self.path("usr/local/sbin/barebox-state")], capture_output=True)
        self.assertNotEqual(bad.returncode, 0)

    def test_unknown_types_get_no_board(self):
        for t in (0, 10, 11, 14, 16):
            with self.subTest(type=t):
                self.build(t)
                self.assertEqual(os.listdir(self.root), [])

    def test_spoiled_copies(self):
        data = eeprom.image(1, "02:00:00:00:00:01", 7, bad_boot_copies=1, bad_equipment_copies=4)
        self.assertEqual(first_valid(data[256:512], 30, 8)[0], 1)
        self.assertEqual(first_valid(data[512:768], 52, 4)[0], None)
        self.assertEqual(len(eeprom.image(1, "02:00:00:00:00:01", 7, size=300)), 300)


if __name__ == "__main__":
    unittest.main()
