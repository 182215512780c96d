#!/usr/bin/python3
# Writes the MSTP, 802.1X and MRP seeds of smiDecode_fuzz into fuzz/decode: the first byte picks
# the decoder (6 MSTP, 7 802.1X, 8 MRP), the rest is a body packed with struct, as a daemon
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
}

for name, (which, body) in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(bytes([which]) + body)
