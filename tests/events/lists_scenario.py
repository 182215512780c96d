"""eventTrigger and eventReceiver over "/tmp/jsonSocket" with the real server in a sandbox of
board type 1 (which has the PROFINET alarm receiver as receiver 1): ids, validation keys in the
reply header, the decode forms, removal with renumbering, the owned entries and both files.
Runs inside tv-sandbox."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from switchtest import CONFIG, PUBLIC_LOG, PRIVATE_LOG, Server, log_lines, request, wait_for  # noqa: E402

TRIGGER_KEYS = ["id", "type", "portNumber", "portEvent", "temperatureLowerLimit", "temperatureUpperLimit",
                "voltageNumber", "power1AlarmLevelHigh", "power1AlarmLevelLow", "power2AlarmLevelHigh",
                "power2AlarmLevelLow", "mrpEvent", "shieldingCurrentEvent", "rmsAlarmLevel", "peakAlarmLevel",
                "wrongNeighbourEvent", "portLimit", "portQFactorLimit", "poeLowerLimit", "poeUpperLimit",
                "eventReceivers"]
RECEIVER_KEYS = ["id", "type", "relaisNumber", "snmpIpAddress", "snmpPassword", "emailAccount",
                 "emailServerIpAddress", "emailAuthNeeded", "emailPassword", "emailWithEncryption",
                 "emailEncryptionPort", "emailEncryptionType", "emailSenderAddress", "emailReceiverAddress",
                 "eventTriggers"]


def send(name, body):
    return request("%s %s" % (name, json.dumps({"body": body})))


def receiver(kind, triggers=(), account="acc"):
    return {"id": 0, "type": kind, "relaisNumber": 1, "snmpIpAddress": "127.0.0.1", "snmpPassword": "public",
            "emailAccount": account, "emailServerIpAddress": "127.0.0.1", "emailAuthNeeded": False,
            "emailPassword": "secret", "emailWithEncryption": False, "emailEncryptionPort": 25,
            "emailEncryptionType": 0, "emailSenderAddress": "s@example.org",
            "emailReceiverAddress": "r@example.org", "eventTriggers": list(triggers)}


def stored(name):
    with open(CONFIG + name + ".json") as f:
        return json.load(f)


def listed(body, member):
    return body[member] if isinstance(body, dict) else body


def private_codes():
    return [row[1] for row in log_lines(PRIVATE_LOG) if len(row) > 1]


class Lists(unittest.TestCase):
    """Cases run in name order on one server; each builds on the lists the one before left."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        assert cls.server.stop() == 0

    def test_a_empty_lists_and_the_profinet_receiver(self):
        self.assertEqual(request("getEventTrigger")["body"], [])
        body = request("getEventReceiver")["body"]
        self.assertEqual(list(body.keys()), ["receivers"])
        self.assertEqual(list(body["receivers"][0].keys()), RECEIVER_KEYS)
        self.assertEqual(body["receivers"][0]["type"], 3)

    def test_b_trigger_sets(self):
        cases = [
            # (element, reply errorNumber, listed afterwards)
            ({"id": 0, "type": 2, "temperatureLowerLimit": -40, "temperatureUpperLimit": 75}, 0, True),
            ({"id": 0, "type": 2, "temperatureLowerLimit": 20, "temperatureUpperLimit": 20}, 21274, False),
            ({"id": 0, "type": 2, "temperatureLowerLimit": 0, "temperatureUpperLimit": 76}, 21273, False),
            ({"id": 0, "type": 2, "temperatureLowerLimit": -41, "temperatureUpperLimit": 0}, 21273, False),
            ({"id": 0, "type": 0, "portNumber": 11}, 21206, False),
            ({"id": 0, "type": 15, "poeLowerLimit": 10, "poeUpperLimit": 60001}, 21275, False),
            ({"id": 0, "type": 7, "portNumber": 3}, 0, True),
            # The 10- and 9-key forms: a bad value in a key only the longer forms read.
            ({"id": 0, "type": 6, "portNumber": 1, "portEvent": 0, "temperatureLowerLimit": 0,
              "temperatureUpperLimit": 0, "voltageNumber": 0, "mrpEvent": 0, "wrongNeighbourEvent": 1,
              "portLimit": "x", "eventReceivers": []}, 0, True),
            ({"id": 0, "type": 8, "portNumber": 1, "portEvent": 0, "temperatureLowerLimit": 0,
              "temperatureUpperLimit": 0, "voltageNumber": 0, "mrpEvent": 0, "wrongNeighbourEvent": "y",
              "portLimit": "x", "eventReceivers": []}, 0, True),
        ]
        expected = 0
        for element, number, kept in cases:
            with self.subTest(element=element):
                reply = send("setEventTrigger", [element])
                self.assertEqual(reply["header"]["errorNumber"], number, reply["header"])
                triggers = listed(reply["body"], "triggers")
                expected += 1 if kept else 0
                self.assertEqual(len(triggers), expected)
                self.assertEqual(listed(stored("eventTrigger"), "triggers"), triggers)
                if kept:
                    self.assertEqual(list(triggers[-1].keys()), TRIGGER_KEYS)
                    self.assertEqual(triggers[-1]["type"], element["type"])
        # Rejected triggers are dropped by the next cycles; the listed ones keep their ids in order.
        kinds = [t["type"] for t in listed(request("getEventTrigger")["body"], "triggers")]
        self.assertEqual(kinds, [2, 7, 6, 8])
        self.assertEqual(listed(request("getEventTrigger")["body"], "triggers")[2]["wrongNeighbourEvent"], 1)

    def test_c_receivers_and_renumbering(self):
        bad = receiver(2)
        del bad["emailSenderAddress"]
        self.assertEqual(send("setEventReceiver", [bad])["header"]["errorNumber"], 121)
        control = receiver(2)
        control["emailReceiverAddress"] = "r@example.org\r\nBcc: x@example.org"
        self.assertEqual(send("setEventReceiver", [control])["header"]["errorNumber"], 121)
        reply = send("setEventReceiver", [receiver(1, [1]), receiver(1, [1, 2]), receiver(2, [2]), receiver(1, [1])])
        self.assertEqual(reply["header"]["errorNumber"], 0, reply["header"])
        receivers = reply["body"]["receivers"]
        self.assertEqual([r["id"] for r in receivers], [1, 2, 3, 4, 5])
        # The trigger side followed, in the file too.
        first = listed(stored("eventTrigger"), "triggers")[0]
        self.assertEqual([r["id"] for r in first["eventReceivers"]], [2, 3, 5])
        self.assertEqual(first["eventReceivers"][0]["eventTriggers"], [])
        reply = send("removeEventReceiver", [3, 4])
        self.assertEqual(reply["header"]["errorNumber"], 0, reply["header"])
        self.assertEqual(reply["body"], {})
        receivers = stored("eventReceiver")["receivers"]
        self.assertEqual([r["id"] for r in receivers], [1, 2, 3])
        first = listed(stored("eventTrigger"), "triggers")[0]
        self.assertEqual([r["id"] for r in first["eventReceivers"]], [2, 3])
        self.assertEqual(send("removeEventReceiver", [-1])["header"]["errorNumber"], 410)

    def test_d_profinet_entries_resist_the_web(self):
        before = private_codes().count("21259")
        triggers = listed(request("getEventTrigger")["body"], "triggers")
        owned = {"id": 0, "type": 4, "eventReceivers": [1]}
        changed = dict(triggers[1], portNumber=5)
        reply = send("setEventTrigger", [owned, changed])
        self.assertEqual(reply["header"]["errorNumber"], 0, reply["header"])
        self.assertEqual(private_codes().count("21259"), before + 1)
        triggers = listed(reply["body"], "triggers")
        self.assertEqual(len(triggers), 4)
        self.assertEqual(triggers[1]["portNumber"], 5)
        # Receivers sent back as got: the PROFINET one is skipped, those behind it change.
        got = request("getEventReceiver")["body"]
        got["receivers"][2]["emailAccount"] = "changed"
        reply = send("setEventReceiver", got)
        self.assertEqual(reply["header"]["errorNumber"], 0, reply["header"])
        self.assertEqual(stored("eventReceiver")["receivers"][2]["emailAccount"], "changed")
        self.assertEqual(stored("eventReceiver")["receivers"][0]["type"], 3)
        self.assertEqual(send("removeEventReceiver", [1])["body"], {})
        self.assertEqual(len(stored("eventReceiver")["receivers"]), 3)
        self.assertIn("21257", private_codes())

    def test_e_remove_triggers(self):
        # Rejected triggers keep their ids until the fast cycle, past its 25 s warm-up, deletes
        # them and the ids behind them move down.
        def listed_ids():
            return [t["id"] for t in listed(request("getEventTrigger")["body"], "triggers")]

        self.assertTrue(wait_for(lambda: listed_ids() == [1, 2, 3, 4], timeout=60), listed_ids())
        ids = listed_ids()
        reply = send("removeEventTrigger", [ids[3], ids[1]])
        self.assertEqual(reply["body"], {})
        kinds = [t["type"] for t in listed(stored("eventTrigger"), "triggers")]
        self.assertEqual(kinds, [2, 6])
        self.assertEqual(send("removeEventTrigger", ids), send("removeEventTrigger", []))
        self.assertEqual(request("getEventTrigger")["body"], [])
        removals = [row[2] for row in log_lines(PUBLIC_LOG) if len(row) > 2 and row[2].startswith("Removing")]
        self.assertIn("Removing Eventtrigger for Temperature!", removals)
        # Secrets are kept in the file and the reply, never in a log line.
        self.assertNotIn("secret", open(PRIVATE_LOG).read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
