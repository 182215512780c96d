// The one i2c bus a process has open, over the i2c seam, and the SFP routines built on it.
// A failed transfer reads as 255 to callers of i2c_device_read_reg; the SFP routines look at
// the failure itself so they never write back a value they did not read.
#include "tvSwitch/i2c.h"

#include "tvSwitch/seams/I2c.h"
#include "tvSwitch/services.h"

#include <cerrno>
#include <cstring>

namespace {

using tvswitch::i2c;

// Keeps one I2C bus open in busFd and does byte-register transfers on it. The order is
// i2c_device_init, i2c_device_set_address, transfers, then i2c_device_deinit. The SFP routines run
// this whole sequence themselves, so calling one closes a bus opened earlier and leaves none open
// afterwards.
constexpr int kSfpEepromAddress = 0x50;
constexpr int kSfpPhyAddress = 0x56;

int busFd = 0;   // 0 when closed

// Result: the byte, or -1 on failure (logged).
int readReg(uint8_t reg)
{
    // Keeping the int lets -1 stay distinct from a register that really holds 255.
    int value = busFd > 0 ? i2c().readByteData(busFd, reg) : -1;
    if (value < 0)
        tvSwitch_journal_print(3, "Error: i2c_smbus_read_byte_data() failed in %s: Line %d, error %i\n",
                               "i2c_device_read_reg", __LINE__, -1);
    return value;
}

// Closes the bus when the scope ends, whatever the path out.
struct BusSession {
    ~BusSession() { i2c_device_deinit(); }
};

} // namespace

extern "C" {

const char i2c_bus[] = "/dev/i2c-1";

int i2c_device_init(const char* path)
{
    // The previous bus is closed first, so its descriptor is not lost, and a failed open leaves
    // the process with no bus.
    i2c_device_deinit();
    int fd = path ? i2c().openBus(path) : -1;
    if (fd < 0) {
        tvSwitch_journal_print(3, "%s: Failed to open device number %s, error %i\n", __func__, path ? path : "(null)",
                               errno);
        return -1;
    }
    busFd = fd;
    return 0;
}

int i2c_device_deinit()
{
    if (busFd > 0)
        i2c().closeBus(busFd);
    busFd = 0;
    return 0;
}

int i2c_device_set_address(int address)
{
    // Without an open bus no system call has set errno, so EBADF is logged instead.
    if (busFd <= 0 || i2c().setAddress(busFd, address) != 0) {
        tvSwitch_journal_print(3, "%s: Failed to open i2c address 0x%x, error %i\n", __func__,
                               static_cast<unsigned>(address), busFd <= 0 ? EBADF : errno);
        return -1;
    }
    return 0;
}

uint8_t i2c_device_read_reg(uint8_t reg)
{
    int value = readReg(reg);
    return value < 0 ? 255 : static_cast<uint8_t>(value);
}

int i2c_device_write_reg(uint8_t reg, uint8_t value)
{
    if (busFd <= 0 || i2c().writeByteData(busFd, reg, value) != 0) {
        tvSwitch_journal_print(3, "Error: i2c_smbus_write_byte_data() failed in %s: Line %d, error %i\n", __func__,
                               __LINE__, -1);
        return -1;
    }
    return 0;
}

int readSfpData(uint8_t* buffer)
{
    if (!buffer)
        return -1;
    // The buffer must hold 64 bytes. It is cleared before the bus is opened, so a failed open or
    // address leaves zeros.
    std::memset(buffer, 0, 64);
    if (i2c_device_init(i2c_bus) != 0)
        return -1;
    // Declared once the bus is open, so the returns below close it.
    BusSession session;
    if (i2c_device_set_address(kSfpEepromAddress) != 0) {
        tvSwitch_journal_print(3, "%s(): Line %d: Error setting I2C-Address!\n", "readSfpData", __LINE__);
        return -1;
    }
    // A register that fails to read leaves 255 in its place, and the loop goes on.
    for (int reg = 0; reg < 64; ++reg)
        buffer[reg] = i2c_device_read_reg(static_cast<uint8_t>(reg));
    return 0;
}

int i2c_get_SFP_vendor_name(const char* path, char* buffer)
{
    if (!buffer)
        return -1;
    // Sixteen characters and a terminator: the caller must provide 17 bytes, and the last one
    // stays 0.
    std::memset(buffer, 0, 17);
    auto failed = [&](int line) {
        // Wipes characters already stored, so a failure never leaves part of a name.
        std::memset(buffer, 0, 17);
        tvSwitch_journal_print(3, "Error: i2c_get_SFP_vendor_name failed in %s: Line %d, error %i\n", "i2c_get_SFP_vendor_name", line,
                               -1);
        return -1;
    };
    if (i2c_device_init(path) != 0)
        return failed(__LINE__);
    BusSession session;
    if (i2c_device_set_address(kSfpEepromAddress) != 0)
        return failed(__LINE__);
    for (int i = 0; i < 16; ++i) {
        uint8_t byte = i2c_device_read_reg(static_cast<uint8_t>(40 + i));
        if (byte == 0)
            break;
        // Only printable ASCII is accepted. A failed read arrives as 255 and so ends the call here
        // too.
        if (byte < 32 || byte > 126)
            return failed(__LINE__);
        buffer[i] = static_cast<char>(byte);
    }
    return 0;
}

int i2c_set_Carmond_SFP_downshift(const char* path)
{
    auto failed = [](int line) {
        tvSwitch_journal_print(3, "Error: i2c_device_set_address failed in %s: Line %d, error %i\n",
                               "i2c_set_Carmond_SFP_downshift", line, -1);
        return -1;
    };
    if (i2c_device_init(path) != 0)
        return -1;
    BusSession session;
    if (i2c_device_set_address(kSfpPhyAddress) != 0)
        return failed(__LINE__);
    // The 16-bit register is read as two byte transfers from the same number, high byte first; a
    // failed first read skips the second.
    int high = readReg(20);
    int low = high < 0 ? -1 : readReg(20);
    if (low < 0)
        return -1;
    // Clears bit 11 and sets bits 8 to 10: bytes 0x0C and 0x60 form 0x0C60, which becomes 0x0760
    // and goes back as 0x07, then 0x60.
    unsigned value = ((static_cast<unsigned>(high) << 8 | static_cast<unsigned>(low)) & ~0x0800u) | 0x0700u;
    if (i2c_device_write_reg(20, static_cast<uint8_t>(value >> 8)) != 0 ||
        i2c_device_write_reg(20, static_cast<uint8_t>(value & 0xFF)) != 0)
        return -1;
    // Reset, so the PHY takes the new setting.
    if (i2c_device_write_reg(0, 0x80) != 0 || i2c_device_write_reg(0, 0x00) != 0)
        return -1;
    return 0;
}

} // extern "C"
