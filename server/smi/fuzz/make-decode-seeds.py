#!/usr/bin/python3
# Writes the MSTP, 802.1X and MRP seeds of smiDecode_fuzz into fuzz/decode: the first byte picks
# the decoder (6 MSTP, 7 802.1X, 8 MRP, 9 QoS, 10 VLAN, 11 IGMP), the rest is a body packed with struct, as a daemon
# sends it. Run it again after a change of the record tables.
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'decode')


def t(kind, stated, fmt, *values):
    return struct.pack('>HH', kind, stated) + struct.pack(fmt, *values)


MARKER = struct.pack('>HH', 31, 5)

seeds = {
    'mstp_max_age': (6, t(1, 20, '16s', b'0') + t(6, 8, '>I', 20)),
    'mstp_port': (6, t(0, 24, '20s', b'eth3') + t(1, 20, '16s', b'0') + t(18, 6, '>I', 128)
                  + t(19, 6, '>i', -1) + t(25, 5, '>I', 3)),
    'mstp_bridge_details': (6, t(1, 20, '16s', b'0') + MARKER
                            + t(3, 724, '<87s8s8s17sI8sI584s', b'', b'\x80\x00\x02\x00\x00\x00\x00\x01',
                                b'\x80\x00\x02\x00\x00\x00\x00\x01', b'', 0, b'', 0, b'')),
    'mstp_status': (6, MARKER + t(10, 8, '>I', 1) + t(8, 22, '18s', b'02:00:00:00:00:01')),
    '8021x_servers': (7, t(21, 73, '>B68s', 2, b'') + struct.pack('>HHH', 22, 146, 2)
                      + struct.pack('>64sIH', b'192.0.2.10', 1812, 3) + struct.pack('>64sIH', b'192.0.2.11', 1645, 2)),
    '8021x_add_server': (7, t(1, 259, '255s', b'192.0.2.10') + t(14, 8, '>I', 1812) + t(15, 6, '>H', 3)
                         + t(16, 8, '>I', 5) + MARKER),
    '8021x_list23': (7, struct.pack('>HHHH', 23, 264, 1, 9) + bytes(256) + t(26, 104, '64s36s', b'\x01', b'\x02')
                     + t(28, 12, '>II', 1, 2)),
    'mrp_state': (8, t(1, 5, 'B', 1) + t(2, 6, '>H', 0x8000) + t(3, 5, 'B', 2) + t(4, 5, 'B', 1)
                  + t(7, 62, '<52sHHH', b'ring', 20, 20, 4) + t(10, 24, '20s', b'eth1') + t(11, 24, '20s', b'eth2')
                  + t(13, 5, 'B', 1)),
    'mrp_next': (8, t(6, 20, '16s', bytes(range(16)))),
    'qos_police': (9, t(1, 24, '20s', b'pm') + t(3, 24, '20s', b'cm') + t(7, 5, 'B', 2) + t(8, 8, '>I', 1000)
                   + t(9, 5, 'B', 3) + t(11, 8, '>I', 10) + t(12, 8, '>I', 20)),
    'qos_maps': (9, t(14, 24, '20s', b'eth1') + MARKER + t(1, 12, '8s', bytes(range(8)))
                 + t(2, 68, '64s', bytes(64)) + t(4, 5, 'B', 3)),
    'vlan_list': (10, t(25, 20 + 2 * 248, '>IIII', 1, 1, 4095, 2)
                  + struct.pack('<52sH10s176sB7s', b'default', 1, b'', b'eth1(u)'.ljust(16, b'\0') * 11, 1, b'')
                  + struct.pack('<52sH10s176sB7s', b'v10', 10, b'', b'eth2(t)'.ljust(16, b'\0') * 11, 11, b'')),
    'vlan_port': (10, t(2, 8, '>HH', 0, 10) + t(5, 5, 'B', 2) + t(7, 24, '20s', b'eth3')),
    'igmp_if_info': (11, t(0, 259, '255s', b'vlan0.10') + t(6, 12 + 408, '>II', 0, 1)
                     + struct.pack('<24sII364sIIH2s', b'', 1, 10, b'', 0x1000, (1 << 12) | (1 << 14), 0, b'')
                     + MARKER),
    'igmp_static': (11, t(8, 12 + 2 * 28, '>II', 1, 2) + struct.pack('<4s24s', b'', b'eth1')
                    + struct.pack('<4s24s', b'', b'eth2')),
}

for name, (which, body) in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(bytes([which]) + body)
