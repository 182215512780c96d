// A minimal i2c layer over the i2c seam (one open bus per process) and the SFP routines on it:
// the module's identification EEPROM at 0x50 and a copper module's PHY at 0x56.
// Every message goes to the journal at level 3. The open bus is one per process and unlocked:
// one thread at a time, the callers serialise.
#pragma once

#include <cstdint>

extern "C" {

// The SFP bus, "/dev/i2c-1".
extern const char i2c_bus[];

// Opens the bus read-write and keeps the descriptor. Result: 0 or -1.
int i2c_device_init(const char* path);
// Closes the kept descriptor, if any. Result: 0.
int i2c_device_deinit();
// Selects the 7-bit slave address. Result: 0 or -1.
int i2c_device_set_address(int address);
// SMBus read-byte-data. Result: the byte, or 255 on failure (a register holding 255 looks alike).
uint8_t i2c_device_read_reg(uint8_t reg);
// SMBus write-byte-data. Result: 0 or -1.
int i2c_device_write_reg(uint8_t reg, uint8_t value);

// Reads EEPROM bytes 0..63 of the routed module into buffer (64 bytes; 255 where a read
// failed). Result: 0; -1 when the bus cannot be opened or the address selected.
int readSfpData(uint8_t* buffer);
// The vendor part number (bytes 40..55, up to the first 0) into buffer (17 bytes, NUL-ended).
// Result: 0; -1 with an empty buffer for a byte outside 32..126 or a failed bus access.
int i2c_get_SFP_vendor_name(const char* path, char* buffer);
// Enables speed downshift in the module's PHY (register 20) and resets it (register 0).
// Result: 0, or -1 when the bus, the address, a read or a write fails.
int i2c_set_Carmond_SFP_downshift(const char* path);

} // extern "C"
