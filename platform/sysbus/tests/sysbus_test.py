#!/usr/bin/python3
"""The system-bus stand-ins: calls are answered and recorded with method, signature and
arguments, scripted states, progress and errors come back, dbus-monitor sees the same
traffic. Runs itself in a sandbox with the private system bus."""
import json
import os
import re
import subprocess
import sys
import time
import unittest

import dbus

HERE = os.path.dirname(os.path.realpath(__file__))
SANDBOX = os.path.join(HERE, "..", "..", "sandbox", "tv-sandbox")
CTL = os.path.join(HERE, "..", "tv-bus-ctl")
HEADER = os.path.join(HERE, "..", "..", "..", "devlib", "include", "tvSwitch", "updateService.h")
RECORDS = "/run/tvSandbox/records"
MANAGER = "org.freedesktop.systemd1.Manager"
UNIT = "org.freedesktop.systemd1.Unit"


def constant(name):
    with open(HEADER) as f:
        return re.search(r'\b%s\s*=\s*"([^"]*)"' % name, f.read()).group(1)


UPDATE_NAME, UPDATE_PATH, INSTALLER = constant("kBusName"), constant("kObjectPath"), constant("kInstallerInterface")


def escape(unit):
    """Unit name to object-path element, independent of the stand-in's reverse mapping."""
    out = ""
    for i, c in enumerate(unit):
        if c.isascii() and (c.isalpha() or (c.isdigit() and i > 0)):
            out += c
        else:
            out += "_%02x" % ord(c)
    return out


def records(kind):
    path = os.path.join(RECORDS, kind + ".jsonl")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        # The last line may still be being written.
        return [json.loads(line) for line in f.read().split("\n")[:-1]]


def ctl(*args):
    subprocess.run([CTL] + list(args), check=True)


class StandIns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bus = dbus.SystemBus()
        cls.systemd = cls.bus.get_object("org.freedesktop.systemd1", "/org/freedesktop/systemd1")
        cls.update = cls.bus.get_object(UPDATE_NAME, UPDATE_PATH)

    def setUp(self):
        for kind in ("systemd", "update"):
            open(os.path.join(RECORDS, kind + ".jsonl"), "w").close()

    def state(self, unit):
        obj = self.bus.get_object("org.freedesktop.systemd1", "/org/freedesktop/systemd1/unit/" + escape(unit))
        return str(obj.Get(UNIT, "ActiveState", dbus_interface="org.freedesktop.DBus.Properties"))

    def test_manager_calls_are_recorded(self):
        calls = [("StartUnit", ("calls.service", "replace")), ("StopUnit", ("calls.service", "replace")),
                 ("RestartUnit", ("calls.service", "fail")), ("ResetFailedUnit", ("calls.service",))]
        for method, args in calls:
            reply = getattr(self.systemd, method)(*args, dbus_interface=MANAGER)
            if method != "ResetFailedUnit":
                self.assertTrue(str(reply).startswith("/org/freedesktop/systemd1/job/"))
        got = [(r["method"], r["signature"], tuple(r["args"]), r["path"], r["interface"]) for r in records("systemd")]
        self.assertEqual(got, [(m, "ss" if len(a) == 2 else "s", a, "/org/freedesktop/systemd1", MANAGER)
                               for m, a in calls])

    def test_unit_states(self):
        for state in ("failed", "activating", "active", "deactivating", "inactive", "reloading"):
            ctl("unit", "webserver.service", state)
            self.assertEqual(self.state("webserver.service"), state)
        self.assertEqual(self.state("lighttpd.service"), "active")
        long_name = "a-very-long-unit-name@01.service"
        self.assertEqual(len(long_name), 32)
        ctl("unit", long_name, "failed")
        self.assertEqual(self.state(long_name), "failed")
        self.assertEqual(records("systemd")[-1]["path"], "/org/freedesktop/systemd1/unit/" + escape(long_name))
        with self.assertRaises(dbus.exceptions.DBusException) as e:
            self.state("no-such.service")
        self.assertEqual(e.exception.get_dbus_name(), "org.freedesktop.DBus.Error.UnknownObject")
        self.assertNotEqual(subprocess.run([CTL, "unit", "x.service", "bogus"], capture_output=True).returncode, 0)

    def test_calls_move_unit_states(self):
        ctl("unit", "ring.service", "failed")
        self.systemd.ResetFailedUnit("ring.service", dbus_interface=MANAGER)
        self.assertEqual(self.state("ring.service"), "inactive")
        self.systemd.StartUnit("ring.service", "replace", dbus_interface=MANAGER)
        self.assertEqual(self.state("ring.service"), "active")
        self.systemd.StopUnit("ring.service", "replace", dbus_interface=MANAGER)
        self.assertEqual(self.state("ring.service"), "inactive")

    def test_scripted_errors(self):
        ctl("fail", "systemd", "RestartUnit", "org.freedesktop.systemd1.NoSuchUnit", "gone", "2")
        for _ in range(2):
            with self.assertRaises(dbus.exceptions.DBusException) as e:
                self.systemd.RestartUnit("a.service", "replace", dbus_interface=MANAGER)
            self.assertEqual(e.exception.get_dbus_name(), "org.freedesktop.systemd1.NoSuchUnit")
            self.assertEqual(e.exception.get_dbus_message(), "gone")
        self.systemd.RestartUnit("a.service", "replace", dbus_interface=MANAGER)
        self.assertEqual(len(records("systemd")), 3, "failed calls are recorded too")
        ctl("fail", "update", "Install")
        with self.assertRaises(dbus.exceptions.DBusException):
            self.update.Install("/data/update.bundle", dbus_interface=INSTALLER)
        self.update.Install("/data/update.bundle", dbus_interface=INSTALLER)

    def test_install_and_progress(self):
        self.update.Install("/tmp/bundle", dbus_interface=INSTALLER)
        ctl("progress", "0:Installing:1", "40:Copying image:2", "100:Installing done.:1")
        seen = [tuple(self.update.Get(INSTALLER, "Progress", dbus_interface="org.freedesktop.DBus.Properties"))
                for _ in range(4)]
        self.assertEqual(seen, [(0, "Installing", 1), (40, "Copying image", 2),
                                (100, "Installing done.", 1), (100, "Installing done.", 1)])
        got = records("update")
        self.assertEqual((got[0]["method"], got[0]["signature"], got[0]["args"], got[0]["interface"], got[0]["path"]),
                         ("Install", "s", ["/tmp/bundle"], INSTALLER, UPDATE_PATH))
        self.assertEqual((got[1]["method"], got[1]["args"]), ("Get", [INSTALLER, "Progress"]))

    def test_names_and_a_second_reader(self):
        names = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").ListNames(
            dbus_interface="org.freedesktop.DBus")
        self.assertIn("org.freedesktop.systemd1", names)
        self.assertIn(UPDATE_NAME, names)
        with open("/tmp/monitor.txt", "w") as out:
            monitor = subprocess.Popen(["dbus-monitor", "--system", "interface='%s'" % MANAGER], stdout=out)
            try:
                time.sleep(0.5)
                self.systemd.StartUnit("watched.service", "replace", dbus_interface=MANAGER)
                deadline = time.monotonic() + 5
                while "watched.service" not in open("/tmp/monitor.txt").read() and time.monotonic() < deadline:
                    time.sleep(0.05)
            finally:
                monitor.terminate()
                monitor.wait()
        seen = open("/tmp/monitor.txt").read()
        self.assertIn("member=StartUnit", seen)
        self.assertIn('string "watched.service"', seen)


if __name__ == "__main__":
    if "TV_SANDBOX" not in os.environ:
        sys.exit(subprocess.call([SANDBOX, "run", "--no-platform", "--with", "dbus", "--",
                                  "/usr/bin/python3", os.path.realpath(__file__)] + sys.argv[1:]))
    unittest.main()
