"""The PoE MIB through snmpd as AgentX master (tests/lib/snmpagents.py): the sub-agent alone
(poe_snmp_probe) over a segment the test writes at tv-layout's offsets. Scalars, the port table's
columns, rows without a record, a shared index, missing objects and instances, nothing writable.
Runs inside tv-sandbox (board type 1)."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from segments import Segment  # noqa: E402
from snmpagents import SnmpAgents  # noqa: E402

BUILD = os.environ["TV_BUILD_DIR"]
PROBE = os.path.join(BUILD, "tests", "poe_snmp_probe")


def fill(segment):
    """Two ports published, two more records with leftovers the rows must not show."""
    for name, value in (("budgetMw", 120000), ("reservedMw", 100000), ("consumedMw", 28800), ("portCount", 2)):
        segment.set(name, value)
    ports = [
        {"physicalPort": 3, "assignedClass": 8, "powered": 1, "powerLimitMw": 60, "powerMw": 28800,
         "currentMa": 600, "voltageMv": 48000, "status": 2, "detection": 4, "priority": 3},
        {"physicalPort": 5, "assignedClass": 12, "powered": 0, "powerLimitMw": 30, "status": 8, "detection": 6,
         "priority": 1},
        {"physicalPort": 0, "assignedClass": 4, "powered": 1, "status": 2, "priority": 2},
        {"physicalPort": 0, "assignedClass": 3, "powered": 1, "status": 2, "priority": 1},
    ]
    for record, fields in enumerate(ports):
        for name, value in fields.items():
            segment.set(name, value, record)


class Mib(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agents = SnmpAgents()
        cls.probe = subprocess.Popen([PROBE, "4"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert cls.probe.stdout.readline().strip() == "open"
        fill(Segment("poe").open())
        cls.probe.stdin.write("go\n")
        cls.probe.stdin.flush()
        line = cls.probe.stdout.readline().split()
        assert line[0] == "base", line
        cls.base = line[1]
        assert cls.agents.wait_for_oid(cls.base + ".1.0"), cls.agents.log()

    @classmethod
    def tearDownClass(cls):
        cls.probe.terminate()
        cls.probe.wait(timeout=10)
        cls.agents.stop()

    def column(self, col, index):
        oid, kind, value = self.agents.get("%s.10.1.%d.%d" % (self.base, col, index))[0]
        return kind, value

    def test_scalars_are_the_segments_totals(self):
        got = self.agents.get(*("%s.%d.0" % (self.base, n) for n in (1, 2, 3)))
        self.assertEqual([(kind, value) for _, kind, value in got],
                         [("Gauge32", "120000"), ("Gauge32", "100000"), ("Gauge32", "28800")])

    def test_columns_of_a_row(self):
        cases = [
            (3, 1, "INTEGER", "3"), (3, 2, "INTEGER", "3"), (3, 3, "INTEGER", "1"),
            (3, 4, "INTEGER", "5"), (3, 5, "INTEGER", "60000"), (3, 6, "INTEGER", "40000"),
            (3, 7, "INTEGER", "28800"), (3, 8, "INTEGER", "600"), (3, 9, "INTEGER", "48000"),
            (3, 10, "STRING", "On"), (3, 11, "STRING", "Powered"), (3, 12, "STRING", "Class 5 - 4P Single"),
            (3, 13, "STRING", "Valid"),
            (5, 4, "INTEGER", "4"), (5, 6, "INTEGER", "60000"), (5, 3, "INTEGER", "0"), (5, 10, "STRING", "Off"),
            (5, 11, "STRING", "Guard restart"), (5, 12, "STRING", "Class 4+ - Type1"), (5, 13, "STRING", "Open"),
        ]
        for index, col, kind, value in cases:
            self.assertEqual(self.column(col, index), (kind, value), (index, col))

    def test_walk_in_index_order_with_one_row_for_the_shared_index(self):
        rows = self.agents.walk(self.base + ".10")
        oids = [oid for oid, _, _ in rows]
        self.assertEqual(len(oids), len(set(oids)), "the walk repeats an OID")
        self.assertEqual(len(oids), 13 * 3, oids)
        prefix = self.base + ".10.1."
        indexes = [int(oid[len(prefix):].split(".")[1]) for oid in oids[:3]]
        self.assertEqual(indexes, [0, 3, 5])
        # Records 2 and 3 are past the port count: their row keeps zeros and empty texts.
        zero_row = {oid[len(prefix):]: value for oid, _, value in rows if oid.endswith(".0")}
        self.assertEqual(zero_row["3.0"], "0")
        self.assertEqual(zero_row["4.0"], "0")
        self.assertEqual(zero_row["10.0"], "")
        self.assertEqual(zero_row["12.0"], "")

    def test_missing_column_and_index(self):
        self.assertIsNone(self.column(14, 3)[0])
        self.assertIn("No Such Object", self.column(14, 3)[1])
        self.assertIsNone(self.column(2, 9)[0])
        self.assertIn("No Such Instance", self.column(2, 9)[1])

    def test_nothing_is_writable(self):
        for oid, kind, value in ((self.base + ".10.1.2.3", "i", 1), (self.base + ".1.0", "u", 5)):
            code, err = self.agents.set(oid, kind, value)
            self.assertNotEqual(code, 0, oid)
            self.assertIn("notWritable", err, oid)
        self.assertEqual(self.column(2, 3), ("INTEGER", "3"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
