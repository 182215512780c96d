"""Device views, system time and log forwarding with the real server in a sandbox of board type
TV_HARDWARE_TYPE: the views' keys in order and their JSON types over "/tmp/jsonSocket" (every type);
on type 1 the real timedatectl against the sandbox's time service (its call log, Python's zoneinfo
and configparser as oracles) and busybox syslogd forwarding to a socat listener on 127.0.0.1:514.
No assertion looks at a value that a stub object feeds. Runs inside tv-sandbox --with dbus,syslog."""
import configparser
import datetime
import json
import os
import re
import subprocess
import sys
import time
import unittest
import zoneinfo

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from switchtest import CONFIG, PRIVATE_LOG, PUBLIC_LOG, SERVER, Server, log_lines, request, wait_for  # noqa: E402

TYPE = int(os.environ.get("TV_HARDWARE_TYPE", "1"))
TIMEDATED_LOG = "/run/tvSandbox/records/timedated.log"
TIMESYNCD = "/etc/systemd/timesyncd.conf"
UDP_LOG = "/tmp/syslog-udp.log"
TIME_ROW = 34
LOG_ROW = 2

DEVICE_KEYS = [("numberOfTxPorts", int), ("numberOfFxPorts", int), ("numberOfFxFiberViewPorts", int),
               ("numberOfVoltages", int), ("numberOfRelais", int), ("numberOfUsbPorts", int),
               ("numberOfSdCardSlots", int), ("numberOfFans", int), ("numberOfPoeChips", int), ("deviceType", str),
               ("leakageCurrentSupported", int), ("portStatSupported", int), ("doorContactSupported", int),
               ("numberOfResetTaster", int), ("hardwareType", int), ("isProfinetCompliant", bool),
               ("webAppLoginTimeout", int), ("ipAddress", str), ("name", str), ("location", str)]
INFORMATION_KEYS = [(k, str) for k in ("softwareVersion", "firmwareVersion", "hardwareVersion", "itemNumber",
                                       "serialNumber", "contactPerson", "deviceType", "name", "location",
                                       "deviceMacAddress")] + \
    [("upTime", int), ("systemTime", str), ("systemDate", str), ("ipAddress", str), ("subnetMask", str),
     ("gateway", str)] + \
    [(k, int) for k in ("useDhcp", "useSntp", "activateSsh", "activatePing", "activateConsole", "activateWebApp",
                        "useSnmp", "useMrp", "useRstp", "portMirroring", "useLldp", "useIgmpSnooping", "vlan",
                        "usePortBasedVlan", "qos", "rateControl", "txPortStatus", "fxPortStatus", "dc1Status",
                        "dc2Status", "temperatureStatus")] + \
    [("useProfinet", bool), ("arStatus", str), ("controllerMac", str), ("controller", str), ("pnNameOfStation", str),
     ("temperatureValue", int), ("profinetVisible", bool), ("useRadius", int), ("useMacFilter", int)]
OVERVIEW_KEYS = [(k, int) for k in ("relayActive", "syslogMessageCnt", "alarmStatus", "shldCurPeakAlmVal",
                                    "shldCurRmsAlmVal", "shldCurPeakCurVal", "shldCurRmsCurVal", "shldCurPeakMax",
                                    "shldCurRmsMaxVal")] + [("ports", list)]
PORT_KEYS = [("portNumber", int), ("portStatus", int), ("portUp", bool), ("portEvent", int),
             ("portNeighbourIp", str), ("portNeighbourWrong", bool)] + \
    [(k, int) for k in ("portNetloadAlarmVal", "portNetloadMaxVal", "portNetloadCurVal", "portNetloadMaxValMs",
                        "portNetloadCurValMs", "portDiscards", "portCurDiscards", "portCrcError",
                        "portCurCrcErrors")] + \
    [(k, bool) for k in ("netloadAlarmRaised", "discardAlarmRaised", "errorAlarmRaised", "portStateAlarmRaised",
                         "neighbourAlarmRaised")]
# External port numbers of each board's front ports.
FRONT = {1: [1, 2, 3, 4, 5, 6, 7, 8], 12: [1, 2, 3, 4, 5, 6], 13: list(range(1, 11)), 15: [1, 2, 3, 4, 5, 6, 7, 8]}

# Every offset of the zone table (hours from UTC, as the web sends them).
TABLE_OFFSETS = [-11, -10, -9.5, -9, -8, -7, -6, -5, -4, -3.5, -3, -2, -1, 1, 2, 3, 3.5, 4, 4.5, 5, 5.5, 5.75, 6,
                 6.3, 7, 8, 8.75, 9, 9.5, 10, 10.5, 11, 12]


def body_of(text):
    reply = request(text)
    assert reply["header"]["errorNumber"] == 0, (text, reply["header"])
    return reply["body"]


def set_request(name, body):
    return request("set%s %s" % (name, json.dumps({"body": body})))


def check_types(test, value, keys):
    test.assertEqual(list(value.keys()), [k for k, _ in keys])
    for key, kind in keys:
        # bool is an int in Python: the JSON types must match exactly.
        test.assertIs(type(value[key]), kind, key)


def read(path):
    with open(path) as f:
        return f.read()


def timedated_calls():
    """(method, arguments text) of the time service's calls so far."""
    try:
        lines = read(TIMEDATED_LOG).splitlines()
    except FileNotFoundError:
        return []
    calls = []
    for line in lines:
        m = re.match(r"[\d.]+ (Set\w+) (.*)$", line)
        if m and m.group(1) in ("SetTime", "SetTimezone", "SetNTP", "SetLocalRTC"):
            calls.append((m.group(1), m.group(2)))
    return calls


def time_body(**changes):
    body = {"upTime": 0, "systemTime": "10:20:30", "systemDate": "2025-03-01", "useSntp": False,
            "sntpServerIp": "", "redundantSntpServerIp": "", "sntpServerInterval": 64, "sntpThresholdMin": 0,
            "sntpThresholdMax": 0, "sntpVlanId": 7, "timezoneOffset": "+1.00"}
    body.update(changes)
    return {k: v for k, v in body.items() if v is not None}


def local_usec(date, clock):
    """What timedatectl hands the service for a local date and time: microseconds since the epoch."""
    return int(time.mktime(time.strptime(date + " " + clock, "%Y-%m-%d %H:%M:%S"))) * 1000000


class WithServer(unittest.TestCase):
    """One server for the cases of a class; it must end cleanly."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        assert cls.server.stop() == 0


class Views(WithServer):
    def test_keys_in_order_with_their_types(self):
        device = body_of("getDeviceInformation")
        check_types(self, device, DEVICE_KEYS)
        self.assertEqual(device["hardwareType"], TYPE)
        self.assertEqual(device["numberOfFans"], 1)
        self.assertEqual(device["ipAddress"], "192.168.10.1")  # the factory address
        information = body_of("getSystemInformation")
        check_types(self, information, INFORMATION_KEYS)
        self.assertEqual(information["usePortBasedVlan"], 0)
        self.assertEqual(information["useDhcp"], 0)
        self.assertEqual(information["useSntp"], 0)
        self.assertRegex(information["systemTime"], r"^\d\d:\d\d:\d\d$")
        self.assertRegex(information["systemDate"], r"^\d{4}-\d\d-\d\d$")
        self.assertNotIn("useBootp", information)
        overview = body_of("getSystemOverview")
        check_types(self, overview, OVERVIEW_KEYS)
        self.assertEqual([p["portNumber"] for p in overview["ports"]], FRONT[TYPE])
        for port in overview["ports"]:
            check_types(self, port, PORT_KEYS)
        # The event engine's start values: no trigger yet.
        self.assertEqual((overview["shldCurPeakAlmVal"], overview["shldCurRmsAlmVal"]), (400, 200))
        self.assertEqual({p["portNetloadAlarmVal"] for p in overview["ports"]}, {0})

    def test_stub_sources_leave_the_views_whole(self):
        # The summary asks stubs (access, RSTP, SNMP, VLAN ...): their keys are there, the reply succeeds.
        reply = request("getSystemInformation")
        self.assertTrue(reply["header"]["success"])
        self.assertEqual(len(reply["body"]), len(INFORMATION_KEYS))
        self.assertEqual(request("setSystemInformation {}")["header"]["errorNumber"], 0)
        self.assertEqual(request("getD")["header"]["errorNumber"], 0)


@unittest.skipUnless(TYPE == 1, "board type 1")
class SystemTime(WithServer):
    def set_time(self, **changes):
        before = len(timedated_calls())
        reply = set_request("SystemTimeConfig", time_body(**changes))
        return reply, timedated_calls()[before:]

    def test_a_start_up_with_sntp_off_sets_no_clock_and_the_next_set_does(self):
        calls = timedated_calls()
        self.assertIn(("SetNTP", "False True"), calls)
        self.assertNotIn("SetTime", [method for method, _ in calls])
        reply, calls = self.set_time(systemTime="08:15", timezoneOffset="+5.5")
        self.assertEqual(reply["header"]["errorNumber"], 0)
        self.assertEqual(reply["body"]["systemTime"], "08:15:00")
        self.assertEqual(reply["body"]["timezoneOffset"], "+5.50")
        self.assertEqual(calls, [("SetNTP", "False True"), ("SetTimezone", '"Asia/Kolkata" True'),
                                 ("SetTime", "%d False True" % local_usec("2025-03-01", "08:15:00"))])

    def test_offsets_select_zones(self):
        cases = [("+5.5", "Asia/Kolkata", "+5.50"), ("+6.5", "Europe/London", "+6.50"),
                 ("-0.5", "Europe/London", "-0.50"), ("+6.3", "Indian/Cocos", "+6.30"),
                 ("-3.5", "America/St_Johns", "-3.50"), ("0", "Europe/London", "+0.00")]
        for offset, zone, text in cases:
            with self.subTest(offset=offset):
                reply, calls = self.set_time(timezoneOffset=offset)
                self.assertEqual(reply["header"]["errorNumber"], 0)
                self.assertEqual(reply["body"]["timezoneOffset"], text)
                self.assertIn(("SetTimezone", '"%s" True' % zone), calls)

    def test_every_zone_of_the_table_resolves(self):
        # In 2020, when the table held for every zone (Almaty has kept +5 since 2024).
        january, july = datetime.datetime(2020, 1, 15, 12), datetime.datetime(2020, 7, 15, 12)
        for offset in TABLE_OFFSETS:
            with self.subTest(offset=offset):
                _, calls = self.set_time(timezoneOffset="%+.2f" % offset)
                zones = [args.split('"')[1] for method, args in calls if method == "SetTimezone"]
                self.assertEqual(len(zones), 1)
                zone = zoneinfo.ZoneInfo(zones[0])
                if (offset * 60) % 15 == 0:  # whole quarter hours: the zone keeps that offset at some time
                    hours = {z.utcoffset().total_seconds() / 3600 for z in (january.replace(tzinfo=zone),
                                                                            july.replace(tzinfo=zone))}
                    self.assertIn(offset, hours, zones[0])

    def test_sntp_edits_timesyncd_conf(self):
        for interval, written in ((5, 16), (4000, 2047), (64, 64)):
            with self.subTest(interval=interval):
                reply, calls = self.set_time(useSntp=True, sntpServerIp="192.168.10.9",
                                             redundantSntpServerIp="ntp.example", sntpServerInterval=interval,
                                             timezoneOffset="+1")
                self.assertEqual(reply["header"]["errorNumber"], 0)
                self.assertEqual(calls, [("SetNTP", "False True"), ("SetNTP", "True True"),
                                         ("SetTimezone", '"Europe/Berlin" True')])
                parser = configparser.ConfigParser()
                parser.read_string(read(TIMESYNCD))
                self.assertEqual(parser["Time"]["NTP"], "192.168.10.9 ntp.example")
                self.assertEqual(parser["Time"]["PollIntervalMinSec"], str(written))
                self.assertIn("#FallbackNTP=", read(TIMESYNCD))  # the other lines stay
        self.set_time(useSntp=False)

    def test_refused_requests_change_nothing(self):
        reply, _ = self.set_time(sntpVlanId=None)
        self.assertEqual(reply["body"]["sntpVlanId"], 0)  # a missing integer is 0
        stored = read(CONFIG + "systemTimeConfig.json")
        conf = read(TIMESYNCD)
        cases = [("no systemDate", dict(systemDate=None), 8031),
                 ("a server with a newline", dict(useSntp=True, sntpServerIp="ntp\nFallbackNTP=x"), 8084),
                 ("a server with a blank", dict(useSntp=True, sntpServerIp="ntp x"), 8084)]
        for name, changes, code in cases:
            with self.subTest(name):
                reply, calls = self.set_time(**changes)
                self.assertEqual(reply["header"]["errorNumber"], 100 + TIME_ROW)
                self.assertEqual(calls, [])
                self.assertIn(str(code), [row[1] for row in log_lines(PRIVATE_LOG)])
                self.assertEqual(read(CONFIG + "systemTimeConfig.json"), stored)
                self.assertEqual(read(TIMESYNCD), conf)
                self.assertEqual(body_of("getSystemTimeConfig")["useSntp"], False)


@unittest.skipUnless(TYPE == 1, "board type 1")
class LogForwarding(WithServer):
    @classmethod
    def setUpClass(cls):
        cls.listener = subprocess.Popen(["socat", "-u", "UDP-RECV:514,bind=127.0.0.1",
                                         "OPEN:%s,creat,append" % UDP_LOG])
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.listener.terminate()
        cls.listener.wait(timeout=10)

    def syslogd_running(self):
        return subprocess.run(["pgrep", "syslogd"], capture_output=True).returncode == 0

    def received(self):
        try:
            return read(UDP_LOG)
        except FileNotFoundError:
            return ""

    def log_entry(self, code):
        body = {"public": True, "eventCode": code, "message": "forwarded %d" % code, "message2": "scenario()",
                "color": 6}
        self.assertEqual(request("logEntry " + json.dumps(body))["header"]["errorNumber"], 0)

    def test_forwarding_on_and_off(self):
        reply = set_request("LogFileConfig", {"logOnServer": True, "logToMedia": 0, "logOnServerIp": "127.0.0.1"})
        self.assertEqual(reply["header"]["errorNumber"], 0)
        self.assertTrue(wait_for(self.syslogd_running))
        self.assertTrue(wait_for(lambda: "Code: 4077" in self.received()), "the start is announced")
        self.log_entry(5600)
        self.assertTrue(wait_for(lambda: "Code: 5600" in self.received()))
        line = [l for l in self.received().splitlines() if "Code: 5600" in l][0]
        priority = int(re.match(r"<(\d+)>", line).group(1))
        self.assertEqual((priority >> 3, priority & 7), (3, 6))  # facility daemon, the entry's level
        self.assertIn(" zul-Protocol-Daemon: Date/Time: ", line)
        self.assertTrue(body_of("getLogFileConfig")["logOnServer"])

        reply = set_request("LogFileConfig", {"logOnServer": False, "logToMedia": 0, "logOnServerIp": ""})
        self.assertEqual(reply["header"]["errorNumber"], 0)
        self.assertTrue(wait_for(lambda: not self.syslogd_running()))
        self.log_entry(5601)
        time.sleep(1)  # nothing can carry it now; give a stray one the time to show
        self.assertNotIn("Code: 5601", self.received())

    def test_missing_media_keep_the_previous_medium(self):
        # USB is allowed as shipped (accessConfig), but no stick is in; then USB is switched off.
        usb_off = {"activateSsh": False, "activateWebApp": True, "webAppLoginTimeout": 10, "activatePing": True,
                   "activateConsole": False, "activateConfigMode": False, "activateUsb": False, "httpSetting": 2,
                   "useHttpsCert": False, "httpsCertFilename": "none"}
        for medium, code, key in ((1, 4227, "KEY_MISSING_SD"), (2, 4226, "KEY_MISSING_USB"),
                                  (2, 4226, "KEY_USB_DISABLED")):
            if key == "KEY_USB_DISABLED":
                self.assertEqual(set_request("AccessConfig", usb_off)["header"]["errorNumber"], 0)
            with self.subTest(medium=medium, key=key):
                reply = set_request("LogFileConfig", {"logOnServer": False, "logToMedia": medium,
                                                      "logOnServerIp": ""})
                self.assertEqual((reply["header"]["errorNumber"], reply["header"]["errorMessage"]), (code, key))
                self.assertEqual(body_of("getLogFileConfig")["logToMedia"], 0)
        reply = set_request("LogFileConfig", {"logOnServer": True, "logToMedia": 0, "logOnServerIp": "-f/etc"})
        self.assertEqual(reply["header"]["errorMessage"], "KEY_IP_INVALID")

    def test_reset_starts_a_new_log_and_the_count(self):
        self.assertEqual(request("logFileReset")["header"]["errorNumber"], 0)
        rows = log_lines(PUBLIC_LOG)
        self.assertEqual([row[1:] for row in rows], [["4040", "Logfile reset by User!", "logFileReset()", "5"]])
        self.assertEqual(body_of("getSystemOverview")["syslogMessageCnt"], 1)
        self.log_entry(5602)
        self.assertEqual(body_of("getSystemOverview")["syslogMessageCnt"], 2)
        self.assertEqual(len(log_lines(PUBLIC_LOG)), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
