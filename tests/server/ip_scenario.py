"""IP configuration on a simulated switch of board type 1, driven from the host (root): static
addresses and routes as `ip` sees them in the switch's netns, the refusals, the CPU port's ARP
filter in the chip, the SNMP segment and the PROFINET test peer; then DHCP from busybox udhcpd
in the far netns on front port 1's far end. Every address stays inside the test's namespaces."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from switchhost import BUILD, Switch, wait_for  # noqa: E402

IP_ROW = 4
LEASES = ["10.99.0.%d" % n for n in range(50, 61)]


def static(address, mask="255.255.255.0", gateway="10.99.0.1", dhcp=False):
    return {"useDhcp": dhcp, "ipAddress": address, "subnetMask": mask, "gateway": gateway, "useProfinet": False}


class IpScenario(unittest.TestCase):
    """Cases run in name order on one switch: static first, DHCP last."""

    @classmethod
    def setUpClass(cls):
        cls.switch = Switch("zulip%d" % os.getpid(), peer=True)
        cls.folder = tempfile.mkdtemp(prefix="zulip-dhcp.")
        cls.udhcpd = None

    @classmethod
    def tearDownClass(cls):
        cls.stop_dhcp_server()
        cls.switch.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def stop_dhcp_server(cls):
        if cls.udhcpd:
            cls.udhcpd.send_signal(signal.SIGTERM)
            cls.udhcpd.wait(timeout=10)
            cls.udhcpd = None

    def set_ip(self, body):
        return self.switch.request("setIpConfig", body)["header"]

    def set_ip_when_free(self, body, timeout=30):
        """The set once no earlier setter runs any more (each static one pauses 3 s)."""
        headers = []
        wait_for(lambda: headers.append(self.set_ip(body)) or headers[-1]["errorNumber"] != 6153, timeout=timeout,
                 step=0.5)
        return headers[-1]

    def get_ip(self):
        reply = self.switch.request("getIpConfig")
        self.assertEqual(reply["header"]["errorNumber"], 0)
        return reply["body"]

    def snmp_ip(self):
        dump = json.loads(self.switch.run(os.path.join(BUILD, "bin", "tv-snmp-agent"), "dump", check=True).stdout)
        return dump["ipAddress"], dump["netmask"], dump["gateway"]

    def peer_ip(self):
        dump = json.loads(self.switch.ask_peer("dump"))
        return dump["ipAddressText"], dump["netmaskText"], dump["gatewayText"]

    def udhcpc_clients(self):
        out = self.switch.run("pgrep", "udhcpc").stdout
        return len(out.split())

    def test_a_factory_address_at_start(self):
        self.assertTrue(wait_for(lambda: self.switch.addresses() == ["192.168.10.1/24"], timeout=20))
        self.assertEqual(self.switch.default_gateways(), [])
        self.assertEqual(self.switch.arp_filter(), (True, "192.168.10.1"))
        private = self.switch.read("/tmp/logs/logfile_private.csv")
        self.assertNotIn(",2203,", private)

    def test_b_static_addresses_and_routes(self):
        self.assertEqual(self.set_ip_when_free(static("010.099.000.009"))["errorNumber"], 0)
        self.assertTrue(wait_for(lambda: self.switch.addresses() == ["10.99.0.9/24"], timeout=20))
        self.assertTrue(wait_for(lambda: self.switch.default_gateways() == ["10.99.0.1"]))
        self.assertTrue(wait_for(lambda: self.switch.arp_filter() == (True, "10.99.0.9")))
        self.assertEqual(self.get_ip()["ipAddress"], "10.99.0.9")
        self.assertEqual(self.snmp_ip(), ("10.99.0.9", "255.255.255.0", "10.99.0.1"))
        self.assertTrue(wait_for(lambda: self.peer_ip() == ("10.99.0.9", "255.255.255.0", "10.99.0.1")))
        # Gateway 0.0.0.0 deletes the default route and adds none; an empty group is a 0.
        self.assertEqual(self.set_ip_when_free(static("10.99..12", gateway="0.0.0.0"))["errorNumber"], 0)
        self.assertTrue(wait_for(lambda: self.switch.addresses() == ["10.99.0.12/24"], timeout=20))
        self.assertTrue(wait_for(lambda: self.switch.default_gateways() == []))
        self.assertEqual(json.loads(self.switch.read("/data/etc/zulServer/config/ipConfig.json"))["ipAddress"],
                         "10.99.0.12")

    def test_c_refusals_change_nothing(self):
        cases = [
            ("a letter", static("10.99.0.a"), 6152, "KEY_IP_INVALID"),
            ("16 characters", static("010.099.000.0012"), 6152, "KEY_IP_INVALID"),
            ("the network address", static("10.99.0.0"), 6152, "KEY_IP_INVALID"),
            ("a mask with a gap", static("10.99.0.20", mask="255.0.255.0"), 6207, "KEY_NETMASK_INVALID"),
            ("a gateway outside", static("10.99.0.20", gateway="10.98.0.1"), 6144, "KEY_GATEWAY_WRONG"),
            ("malformed with a DHCP change", static("10.99.0.2x", dhcp=True), 6152, "KEY_IP_INVALID"),
        ]
        for name, body, code, key in cases:
            with self.subTest(name):
                header = self.set_ip(body)
                self.assertEqual((header["errorNumber"], header["errorMessage"]), (code, key))
                body = self.get_ip()
                self.assertEqual((body["useDhcp"], body["ipAddress"]), (False, "10.99.0.12"))
        self.assertEqual(self.switch.addresses(), ["10.99.0.12/24"])
        self.assertEqual(self.udhcpc_clients(), 0)

    def test_d_dhcp_lease_reaches_get_the_filter_snmp_and_the_peer(self):
        conf = os.path.join(self.folder, "udhcpd.conf")
        leases = os.path.join(self.folder, "udhcpd.leases")
        open(leases, "w").close()
        with open(conf, "w") as f:
            f.write("start %s\nend %s\ninterface p1\nlease_file %s\npidfile %s\noption subnet 255.255.255.0\n"
                    "option router 10.99.0.1\noption lease 600\n"
                    % (LEASES[0], LEASES[-1], leases, os.path.join(self.folder, "udhcpd.pid")))
        subprocess.run(["ip", "-n", self.switch.far, "addr", "add", "10.99.0.1/24", "dev", "p1"], check=True)
        type(self).udhcpd = subprocess.Popen(["ip", "netns", "exec", self.switch.far, "busybox", "udhcpd", "-f", conf],
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        self.assertEqual(self.set_ip_when_free(static("10.99.0.12", dhcp=True))["errorNumber"], 0)
        self.assertTrue(wait_for(lambda: self.switch.arp_filter()[0] is False, timeout=20), "off with DHCP")
        lease = wait_for(lambda: [a.split("/")[0] for a in self.switch.addresses() if a.split("/")[0] in LEASES],
                         timeout=30)
        self.assertTrue(lease, self.switch.addresses())
        lease = lease[0]
        self.assertEqual(self.switch.default_gateways(), ["10.99.0.1"])
        stored = json.loads(self.switch.read("/data/etc/zulServer/config/ipConfig.json"))
        self.assertEqual((stored["useDhcp"], stored["ipAddress"], stored["subnetMask"], stored["gateway"]),
                         (True, "0.0.0.0", "0.0.0.0", "0.0.0.0"))
        # The 25 s check moves the filter to the lease and takes it into the state, the SNMP
        # segment and, with the next publish, the management segment.
        self.assertTrue(wait_for(lambda: self.switch.arp_filter() == (True, lease), timeout=60))
        self.assertEqual(self.snmp_ip(), (lease, "255.255.255.0", "10.99.0.1"))
        self.assertTrue(wait_for(lambda: self.peer_ip() == (lease, "255.255.255.0", "10.99.0.1")))
        body = self.get_ip()
        self.assertEqual((body["useDhcp"], body["ipAddress"], body["gateway"]), (True, lease, "10.99.0.1"))
        self.assertEqual(self.switch.request("dhcpUpdate")["header"]["errorNumber"], 0)
        self.assertEqual(self.get_ip()["ipAddress"], lease)
        self.assertEqual(self.udhcpc_clients(), 1)

    def test_e_with_the_server_gone_a_static_set_succeeds(self):
        self.stop_dhcp_server()
        # A DHCP set replies while the client still searches; the static set that follows is
        # refused until that setter has sent the client to the background.
        self.assertEqual(self.set_ip(static("10.99.0.12", dhcp=True))["errorNumber"], 0)
        self.assertTrue(wait_for(lambda: self.set_ip(static("10.99.0.30"))["errorNumber"] == 0, timeout=60))
        self.assertTrue(wait_for(lambda: self.switch.addresses() == ["10.99.0.30/24"], timeout=20))
        self.assertLessEqual(self.udhcpc_clients(), 1)
        self.assertTrue(wait_for(lambda: self.udhcpc_clients() == 0))
        self.assertTrue(wait_for(lambda: self.switch.arp_filter() == (True, "10.99.0.30")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
