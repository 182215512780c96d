"""poe-controller's command line and signals on the simulated board: --help, "?", --version,
--debug and --trace in both orders, unknown words; SIGTERM before the SNMP thread, SIGTERM while
it waits to start, SIGINT while it polls the sub-agent (snmpd from tests/lib/snmpagents.py).
Runs inside tv-sandbox (root, the board's PoE controllers)."""
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from poedaemon import DAEMON, Daemon  # noqa: E402
from snmpagents import SnmpAgents  # noqa: E402

VERSION = "1.0.0-04.12.2019"
USAGE = ("tavro PoE Controller\nVersion: %s\nArgument list:\n\t--help / ? : Show this help\n"
         "\t--debug : Print the current PoE Stats every 2 Seconds\n\t--trace : Print all i2c commands\n" % VERSION)


class Options(unittest.TestCase):
    def run_words(self, *words):
        return subprocess.run([DAEMON, *words], capture_output=True, text=True, timeout=30)

    def test_help_and_version_print_and_end(self):
        for words in (["--help"], ["?"], ["--debug", "--help"], ["--help", "--version"], ["foo", "?", "--trace"]):
            r = self.run_words(*words)
            self.assertEqual((r.returncode, r.stdout), (0, USAGE), words)
        for words in (["--version"], ["--version", "--help"]):
            r = self.run_words(*words)
            self.assertEqual((r.returncode, r.stdout), (0, "tavro PoE Controller Version: %s\n" % VERSION), words)

    def test_debug_and_trace_in_both_orders(self):
        cases = [
            (["--debug", "--trace"], True, True),
            (["--trace", "--debug"], True, False),
            (["--trace"], False, True),
            (["bar", "--debug", "baz"], True, False),
        ]
        for words, debug, trace in cases:
            d = Daemon(*words)
            # The firmware check's revision read comes after the fan test, with or without trace.
            self.assertTrue(d.wait_for("Initialized Control and SHM"), (words, d.text[-2000:]))
            self.assertEqual(d.stop(signal.SIGTERM), 15, words)
            self.assertEqual("DEBUG Version started" in d.text, debug, words)
            self.assertEqual("RD 0x" in d.text, trace, words)


class Signals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agents = SnmpAgents(traps=False)

    @classmethod
    def tearDownClass(cls):
        cls.agents.stop()

    def test_sigterm_before_the_snmp_thread_ends_at_once(self):
        d = Daemon("--debug")
        self.assertTrue(d.wait_for("Activating Fan for 5 seconds"), d.text)
        started = time.monotonic()
        self.assertEqual(d.stop(signal.SIGTERM), 15)
        self.assertLess(time.monotonic() - started, 4, "the fan test's sleep was not waited out")
        self.assertNotIn("Initialized Control and SHM", d.text)

    def test_sigterm_while_the_snmp_thread_waits_and_sigint_while_it_polls(self):
        d = Daemon("--debug")
        self.assertTrue(d.wait_for("Initialized Control and SHM"), d.text)
        self.assertEqual(d.stop(signal.SIGTERM), 15)
        self.assertNotIn("SNMP Handler up", d.text)

        d = Daemon("--debug")
        self.assertTrue(d.wait_for("SNMP Handler up"), d.text)
        # Registered with the master (type 1: enterprise 32473, family 1, device 1): its poll
        # now blocks on the AgentX session.
        self.assertTrue(self.agents.wait_for_oid(".1.3.6.1.4.1.32473.1.1.1.40.1.0"), self.agents.log())
        self.assertEqual(d.stop(signal.SIGINT), 2)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
