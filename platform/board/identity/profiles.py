#!/usr/bin/python3
"""Identity of each simulated board profile (hardware type): what its EEPROM or boot-state
store holds and which detection inputs the board has. platform/board/README.md lists them."""

ARMV7_TYPES = (13, 15)
TYPES = (1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 15)


def identity(hw_type):
    """The identity values of one profile, or None for a type no board has."""
    if hw_type not in TYPES:
        return None
    return {
        "hwType": hw_type,
        "mac": "02:54:56:00:%02x:%02x" % (hw_type, 0x10 + hw_type),
        "serial": 200000000 + hw_type,
        "bootSelector": 0,          # boot image 3, the other one 5
        "bootCount": 40 + hw_type,
        "foType": 0,
        "pwr1SupplyType": 1,
        "pwr2SupplyType": 1,
        "ioType": 0,
        "relayType": 1,
        "sdSupported": 1 if hw_type in (13, 15) else 0,
        "dipSupported": 1,
        "serialPortSupported": 0,
        # Boot-state store only: "reserved0", the hardware version number.
        "hwVersion": 2 if hw_type == 15 else 0,
        # Strap inputs of the older CPU modules: GPIO 69 (module), GPIO 18 (processor).
        # Types up to 9 carry the TQMA28 ("1"), type 12 the TQMA28L ("0"), as the board model has it.
        "gpio69": "1" if hw_type <= 9 else "0",
        "gpio18": "0",
        # Type 12 keeps a hardware marker text on its second eMMC partition.
        "mmcMarker": hw_type == 12,
    }
