#!/usr/bin/python3
"""The self-check on every board profile: libTvSwitch reads the identity the board fixtures
wrote (values from platform/board/identity/profiles.py), journals through the listener and
reads a stand-in unit's state; boards of unknown types fail the identity steps."""
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
SOURCE = os.path.realpath(os.path.join(HERE, "..", "..", ".."))
SANDBOX = os.path.join(SOURCE, "platform", "sandbox", "tv-sandbox")
BUILD = os.environ.get("TV_BUILD_DIR", os.path.join(SOURCE, "build", "default"))
sys.path.insert(0, os.path.join(SOURCE, "platform", "board", "identity"))
import profiles  # noqa: E402

# dapId and hardwareVersion of each profile (foType 0, no legacy serial, profile hwVersion).
EXPECTED = {1: (1, "2"), 2: (1, "2"), 3: (2, "1"), 4: (-1, "2"), 5: (3, "2"), 6: (4, "1"),
            7: (-1, "1"), 8: (-1, "1"), 9: (-1, "1"), 12: (1, "3"), 13: (7, "1"), 15: (9, "2")}


def selfcheck(hw_type):
    # The listener writes the journal entry after the datagram arrives: it is waited for (5 s).
    records = "/run/tvSandbox/records/journal.jsonl"
    inner = ("%s/bin/tv-selfcheck --plain; s=$?; for i in $(seq 50); do "
             "grep -q 'selfcheck(): journal entry' %s 2>/dev/null && break; sleep 0.1; done; "
             "echo '#journal'; cat %s; exit $s") % (BUILD, records, records)
    r = subprocess.run([SANDBOX, "run", "--type", str(hw_type), "--with", "dbus,journal", "--", "sh", "-c", inner],
                       capture_output=True, text=True, timeout=60)
    report, _, journal = r.stdout.partition("#journal\n")
    values = dict(line.strip().split("=", 1) for line in report.splitlines() if line.startswith("    "))
    records = [json.loads(line) for line in journal.splitlines() if line]
    return r.returncode, report, values, records


class SelfCheck(unittest.TestCase):
    def test_every_profile(self):
        for t in profiles.TYPES:
            with self.subTest(type=t):
                code, report, v, journal = selfcheck(t)
                self.assertEqual(code, 0, report)
                p = profiles.identity(t)
                armv7 = t in profiles.ARMV7_TYPES
                self.assertEqual(v["hwType"], str(t))
                self.assertEqual(v["macAddress"], p["mac"])
                self.assertEqual(v["serialNumber"], str(p["serial"]))
                self.assertEqual(v["eepromFile"], "/sys/bus/i2c/devices/0-0051/eeprom")
                self.assertEqual((int(v["dapId"]), v["hardwareVersion"]), EXPECTED[t])
                self.assertEqual(int(v["moduleRows"]), 10 if EXPECTED[t][0] == 1 else 0)
                if armv7:
                    self.assertEqual((v["moduleType"], v["cpuType"], v["tempSensorFile"]), ("3", "3", ""))
                    self.assertEqual(v["hwVersion"], str(p["hwVersion"]))
                else:
                    self.assertEqual((v["bootImage"], v["bootCount"]), ("3", str(p["bootCount"])))
                    self.assertEqual(v["moduleType"], "1" if t <= 9 else "2")
                    self.assertEqual(v["tempSensorFile"], "/sys/bus/i2c/devices/0-0049/hwmon/hwmon0/temp1_input")
                self.assertIn("unit state               lighttpd.service active okay", report)
                entries = [e for e in journal if "selfcheck(): journal entry" in e.get("MESSAGE", "")]
                self.assertEqual(len(entries), 1, journal)
                self.assertEqual(entries[0]["PRIORITY"], "6")
                self.assertTrue(entries[0]["MESSAGE"].startswith("TID "), entries[0])

    def test_missing_services_are_errors(self):
        r = subprocess.run([SANDBOX, "run", "--type", "1", "--", "%s/bin/tv-selfcheck" % BUILD, "--plain"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn("device information", r.stdout)
        self.assertIn("no journal, written to standard error error", r.stdout)
        self.assertIn("lighttpd.service unreadable error", r.stdout)

    def test_unknown_types_fail(self):
        for t in (0, 10, 14, 16):
            with self.subTest(type=t):
                code, report, _, _ = selfcheck(t)
                self.assertEqual(code, 1)
                self.assertIn("getDeviceInfoStruct() failed error", report)


if __name__ == "__main__":
    unittest.main()
