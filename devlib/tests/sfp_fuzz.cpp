// SFP module bytes are outside input: the part-number check, the EEPROM read and the
// downshift read-modify-write run over an i2c whose reads come from the fuzz input
// (a read past its end fails). The part number must come back printable and terminated.
#include "tvSwitch/i2c.h"
#include "tvSwitch/seams/I2c.h"
#include "tvSwitch/services.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class ScriptedI2c final : public tvswitch::I2c {
public:
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t next = 0;
    int openBus(const std::string&) override { return 42; }
    int closeBus(int) override { return 0; }
    int setAddress(int, int) override { return 0; }
    int readByteData(int, uint8_t) override
    {
        if (next >= size) {
            errno = EIO;
            return -1;
        }
        return data[next++];
    }
    int writeByteData(int, uint8_t, uint8_t) override { return next < size ? 0 : -1; }
};

ScriptedI2c scripted;

} // namespace

// Millions of failed reads would flood the host's journal.
extern "C" int tvSwitch_journal_print(int, const char*, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvswitch::setI2c(&scripted);
    scripted.data = data;
    scripted.size = size;

    scripted.next = 0;
    char name[17];
    int rc = i2c_get_SFP_vendor_name(i2c_bus, name);
    size_t length = strnlen(name, sizeof name);
    if (length == sizeof name || (rc != 0 && length != 0))
        abort();
    for (size_t i = 0; i < length; ++i) {
        if (name[i] < 32 || name[i] > 126)
            abort();
    }

    scripted.next = 0;
    uint8_t eeprom[64];
    if (readSfpData(eeprom) != 0)
        abort();

    scripted.next = 0;
    (void)i2c_set_Carmond_SFP_downshift(i2c_bus);
    return 0;
}
