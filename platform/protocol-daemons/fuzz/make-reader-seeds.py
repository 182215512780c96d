#!/usr/bin/python3
# Writes the seed corpus of protocolDaemonReader_fuzz: one request per file, a role byte
# (0 NSM, 1 MSTP, 2 802.1X, 3 MRP, 4 LACP, 5 RMON), the message type, then the body, the TLVs
# packed with struct from the families' field tables. Run from this folder.
import os
import struct

ROLES = {"nsm": 0, "mstp": 1, "8021x": 2, "mrp": 3, "lacp": 4, "rmon": 5}


def tlv(kind, stated, value=b""):
    return struct.pack(">HH", kind, stated) + value


def text(kind, s, size):
    return tlv(kind, size + 4, s.encode().ljust(size, b"\0")[:size])


def u32(kind, value, stated=8):
    return tlv(kind, stated, struct.pack(">I", value & 0xFFFFFFFF))


def u8(kind, value):
    return tlv(kind, 5, struct.pack(">B", value))


def vlan_list(first, last, entries=()):
    head = struct.pack(">IIII", 0, first, last, len(entries))
    return tlv(25, 20 + 248 * len(entries), head + b"".join(e.ljust(248, b"\0") for e in entries))


def igmp_list(kind, size, entries=()):
    head = struct.pack(">II", 0, len(entries))
    return tlv(kind, 12 + size * len(entries), head + b"".join(e.ljust(size, b"\0") for e in entries))


MARKER = tlv(31, 5)
UUID = bytes.fromhex("a0000000000000000000000000000001")
MRP_BLOCK = b"ring-a".ljust(52, b"\0") + struct.pack("<HHH", 20, 20, 4)

SEEDS = {
    "mstp_max_age": ("mstp", 110, text(1, "0", 16) + u32(6, 20)),
    "mstp_port_priority": ("mstp", 142, text(0, "eth1", 20) + text(1, "0", 16) + u32(18, 128, 6)),
    "mstp_max_hops": ("mstp", 140, text(1, "0", 16) + MARKER + u32(0, 20)),
    "mstp_port_details": ("mstp", 169, text(0, "eth1", 20) + MARKER + tlv(4, 152, bytes(148))),
    "mstp_add_instance": ("mstp", 101, text(1, "0", 16) + u32(4, 1) + MARKER + tlv(11, 516, b"\x0f" + bytes(511))),
    "mstp_region": ("mstp", 174, text(1, "0", 16) + MARKER + text(2, "region", 32) + tlv(8, 22, bytes(18))),
    "8021x_port_control": ("8021x", 503, text(1, "eth2", 255) + u32(2, 3)),
    "8021x_add_server": ("8021x", 544, text(1, "10.0.0.1", 255) + u32(14, 1812) + tlv(15, 6, struct.pack(">H", 3))
                         + u32(16, 5) + text(17, "seed-key", 255)),
    "8021x_list": ("8021x", 558, u32(0, 0) + tlv(22, 6 + 140, struct.pack(">H", 2) + bytes(140)) + MARKER + b"\xff"),
    "mrp_enable": ("mrp", 568, u8(0, 1)),
    "mrp_create": ("mrp", 571, tlv(6, 20, UUID) + u8(9, 1)),
    "mrp_configure": ("mrp", 572, u8(1, 1) + tlv(2, 6, struct.pack(">H", 0x8000)) + u8(3, 2) + tlv(6, 20, UUID)
                      + tlv(7, 62, MRP_BLOCK) + text(10, "eth1", 20) + text(11, "eth2", 20) + u8(12, 0)),
    "mrp_start": ("mrp", 574, tlv(6, 20, UUID) + u8(8, 1)),
    "mrp_state": ("mrp", 573, tlv(6, 20, UUID)),
    "lacp_any": ("lacp", 260, u32(0, 1)),
    "nsm_vlan_add": ("nsm", 62, tlv(2, 8, struct.pack(">HH", 0, 10))),
    "nsm_vlan_name": ("nsm", 64, tlv(1, 54, b"v" * 50) + tlv(2, 8, struct.pack(">HH", 0, 10))),
    "nsm_vlan_trunk": ("nsm", 79, tlv(2, 8, struct.pack(">HH", 0, 1)) + text(7, "eth2", 20)),
    "nsm_vlan_entry": ("nsm", 83, text(0, "0", 16) + tlv(2, 8, struct.pack(">HH", 0, 1)) + tlv(13, 252, bytes(248))),
    "nsm_vlan_list": ("nsm", 84, vlan_list(1, 4095)),
    "nsm_vlan_list_entry": ("nsm", 84, vlan_list(1, 2, [b"default"])),
    "nsm_qos_police": ("nsm", 413, text(3, "cm", 20) + text(1, "pm", 20) + u8(7, 1) + u32(8, 1000) + u8(9, 3)
                       + u8(10, 0) + u32(11, 100) + u32(12, 200)),
    "nsm_qos_da_mode": ("nsm", 451, text(14, "eth1", 20) + MARKER + u8(4, 2)),
    "nsm_qos_names": ("nsm", 404, text(1, "", 20) + MARKER + u32(3, 0)),
    "nsm_qos_vlan_prio": ("nsm", 438, u8(16, 5) + tlv(22, 6, struct.pack(">H", 10)) + text(30, "0", 16)),
    "nsm_ratelimit_ingress": ("nsm", 456, u32(5, 7) + u32(8, 64) + text(14, "eth3", 20)),
    "nsm_igmp_enable": ("nsm", 481, text(0, "", 255)),
    "nsm_igmp_static": ("nsm", 487, text(0, "vlan0.10", 255) + text(2, "eth1", 255)),
    "nsm_igmp_if_info": ("nsm", 497, text(0, "all", 255) + igmp_list(6, 408)),
    "nsm_igmp_static_list": ("nsm", 498, text(0, "vlan0.10", 255) + igmp_list(8, 28, [b"\0\0\0\0eth1"])),
    "nsm_igmp_marker": ("nsm", 490, text(0, "vlan0.1", 255) + MARKER + u32(1, 10)),
}

for name, (role, kind, body) in SEEDS.items():
    with open(os.path.join("reader", name), "wb") as seed:
        seed.write(struct.pack(">BH", ROLES[role], kind) + body)
