#!/usr/bin/python3
"""The notify, journal and syslog listeners record what real clients send: libsystemd's
sd_notify and journal calls, the C library's syslog and logger(1). Runs itself in a sandbox."""
import ctypes
import json
import os
import socket
import subprocess
import sys
import time
import unittest

SANDBOX = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "sandbox", "tv-sandbox")
RECORDS = "/run/tvSandbox/records"
WATCHDOG_USEC = 2500000

systemd = ctypes.CDLL("libsystemd.so.0")
libc = ctypes.CDLL(None)


def records(kind, count, timeout=5.0):
    """The first count records of a listener, waiting for them to arrive."""
    path = os.path.join(RECORDS, kind + ".jsonl")
    deadline = time.monotonic() + timeout
    while True:
        lines = []
        if os.path.exists(path):
            with open(path) as f:
                # The last line may still be being written.
                lines = f.read().split("\n")[:-1]
        if len(lines) >= count or time.monotonic() > deadline:
            return [json.loads(line) for line in lines]
        time.sleep(0.01)


def clear(kind):
    open(os.path.join(RECORDS, kind + ".jsonl"), "w").close()


class Notify(unittest.TestCase):
    def setUp(self):
        clear("notify")

    def test_messages_with_pid_and_monotonic_time(self):
        before = time.monotonic()
        self.assertGreater(systemd.sd_notify(0, b"READY=1\nSTATUS=starting"), 0)
        self.assertGreater(systemd.sd_notify(0, b"WATCHDOG=1"), 0)
        got = records("notify", 2)
        self.assertEqual(len(got), 2)
        self.assertEqual(got[0]["fields"], {"READY": "1", "STATUS": "starting"})
        self.assertEqual(got[1]["message"], "WATCHDOG=1")
        self.assertEqual(got[0]["_PID"], os.getpid())
        self.assertLessEqual(before, got[0]["_MONOTONIC"])
        self.assertLessEqual(got[0]["_MONOTONIC"], got[1]["_MONOTONIC"])
        self.assertLessEqual(got[1]["_MONOTONIC"], time.monotonic())

    def test_watchdog_interval_is_given(self):
        self.assertEqual(os.environ.get("NOTIFY_SOCKET"), "/run/systemd/notify")
        usec = ctypes.c_uint64(0)
        self.assertEqual(systemd.sd_watchdog_enabled(0, ctypes.byref(usec)), 1)
        self.assertEqual(usec.value, WATCHDOG_USEC)


class Journal(unittest.TestCase):
    def setUp(self):
        clear("journal")

    def test_print_and_send(self):
        self.assertEqual(systemd.sd_journal_print(6, b"x=%d", ctypes.c_int(5)), 0)
        self.assertEqual(systemd.sd_journal_send(b"MESSAGE=two\nlines", b"PRIORITY=3", b"CODE=%s", b"abc", None), 0)
        got = records("journal", 2)
        self.assertEqual(len(got), 2)
        self.assertEqual((got[0]["PRIORITY"], got[0]["MESSAGE"]), ("6", "x=5"))
        self.assertEqual((got[1]["PRIORITY"], got[1]["MESSAGE"], got[1]["CODE"]), ("3", "two\nlines", "abc"))
        self.assertEqual(got[0]["_PID"], os.getpid())

    def test_entry_larger_than_a_datagram(self):
        big = b"y" * (3 * 1024 * 1024)
        self.assertEqual(systemd.sd_journal_send(b"MESSAGE=%s", big, b"PRIORITY=5", None), 0)
        got = records("journal", 1)
        self.assertEqual(len(got[0]["MESSAGE"]), len(big))

    def test_malformed_datagram_is_recorded_and_listening_goes_on(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
            s.sendto(b"BINARY\n\x05\x00\x00", "/run/systemd/journal/socket")
            s.sendto(b"NO_LINE_END=1", "/run/systemd/journal/socket")
        systemd.sd_journal_print(4, b"after")
        got = records("journal", 3)
        self.assertIn("error", got[0])
        self.assertIn("error", got[1])
        self.assertEqual(got[2]["MESSAGE"], "after")


class Syslog(unittest.TestCase):
    def setUp(self):
        clear("syslog")

    def test_ident_facility_level(self):
        LOG_PID, LOG_DAEMON, LOG_WARNING = 0x01, 3 << 3, 4
        ident = ctypes.c_char_p(b"tvtest")  # openlog keeps the pointer
        libc.openlog(ident, LOG_PID, LOG_DAEMON)
        libc.syslog(LOG_WARNING, b"%s", b"disk: 90% full")
        libc.closelog()
        subprocess.run(["logger", "-t", "tvlogger", "-p", "local3.err", "from logger"], check=True)
        got = records("syslog", 2)
        self.assertEqual(len(got), 2)
        first = {k: got[0][k] for k in ("ident", "facility", "level", "pid", "message")}
        self.assertEqual(first, {"ident": "tvtest", "facility": 3, "level": 4, "pid": os.getpid(),
                                 "message": "disk: 90% full"})
        self.assertEqual((got[1]["ident"], got[1]["facility"], got[1]["level"], got[1]["message"]),
                         ("tvlogger", 19, 3, "from logger"))


if __name__ == "__main__":
    if "TV_SANDBOX" not in os.environ:
        sys.exit(subprocess.call([SANDBOX, "run", "--no-platform", "--with", "notify,journal,syslog",
                                  "--watchdog-usec", str(WATCHDOG_USEC), "--",
                                  "/usr/bin/python3", os.path.realpath(__file__)] + sys.argv[1:]))
    unittest.main()
