// Test doubles for the controller's tests: an i2c bus whose devices are register maps, with
// one log of every transfer (and of GPIO line changes, through RecordingGpio), and failures
// injected per device or register. A plain store: it knows nothing of what a chip does with
// a register; a test adds that through onWrite where it needs it. Thread-safe.
#pragma once

#include "tvSwitch/seams/Gpio.h"
#include "tvSwitch/seams/I2c.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace poe::testing {

struct BusEvent {
    enum Kind { Write, Select, Read, Gpio };
    long long ms;               // monotonic clock of the seam
    Kind kind;
    int address;                // -1 for GPIO
    uint8_t reg;
    uint8_t value;              // the byte written or read, the GPIO level
    std::string line;           // GPIO line name
    std::thread::id thread;
};

class FakeI2cBus final : public tvswitch::I2c {
public:
    using Registers = std::map<uint8_t, uint8_t>;

    // Installs itself as the process's i2c seam on bus; the destructor restores the real one.
    explicit FakeI2cBus(std::string bus = "/dev/i2c-0");
    ~FakeI2cBus() override;

    void addDevice(int address);
    void set(int address, uint8_t reg, uint8_t value);
    uint8_t get(int address, uint8_t reg);
    // The next count transfers to the address (reg -1) or of one register fail with EIO;
    // readsOnly: only the read after a register was selected.
    void failNext(int address, int count, int reg = -1, bool readsOnly = false);
    // Called after every register write, the bus locked; may change the device's registers.
    std::function<void(int address, uint8_t reg, uint8_t value, Registers& registers)> onWrite;

    std::vector<BusEvent> log();
    void clearLog();
    void record(BusEvent event);
    // The values written to one register of one device, oldest first.
    std::vector<uint8_t> writes(int address, uint8_t reg);

    int openBus(const std::string& path) override;
    int closeBus(int fd) override;
    int setAddress(int fd, int address) override;
    int readByteData(int fd, uint8_t reg) override;
    int writeByteData(int fd, uint8_t reg, uint8_t value) override;
    int writeBytes(int fd, const uint8_t* data, size_t length) override;
    int readBytes(int fd, uint8_t* data, size_t length) override;

private:
    struct Device {
        Registers registers;
        int selected = -1;
    };
    struct Failure {
        int address;
        int reg;
        int count;
        bool readsOnly;
    };
    bool failing(int address, int reg, bool read);
    Device* deviceOf(int fd);
    void logLocked(BusEvent::Kind kind, int address, uint8_t reg, uint8_t value);

    std::mutex mutex_;
    std::string bus_;
    std::map<int, int> open_;           // descriptor -> address, -1 none selected
    int nextFd_ = 1000;
    std::map<int, Device> devices_;
    std::vector<Failure> failures_;
    std::vector<BusEvent> log_;
};

// A GPIO seam over another (a TestBoard's) that records every line value set into a bus log.
class RecordingGpio final : public tvswitch::Gpio {
public:
    // Installs itself; the destructor reinstalls inner.
    RecordingGpio(tvswitch::Gpio& inner, FakeI2cBus& log);
    ~RecordingGpio() override;

    std::vector<std::string> chipEntries() override { return inner_.chipEntries(); }
    int openChip(const std::string& path) override { return inner_.openChip(path); }
    int closeChip(int fd) override { return inner_.closeChip(fd); }
    int chipInfo(int fd, gpiochip_info& i) override { return inner_.chipInfo(fd, i); }
    int lineInfo(int fd, gpioline_info& i) override { return inner_.lineInfo(fd, i); }
    int requestLines(int fd, gpiohandle_request& r) override;
    int requestEvents(int fd, gpioevent_request& r) override { return inner_.requestEvents(fd, r); }
    int getValues(int fd, gpiohandle_data& d) override { return inner_.getValues(fd, d); }
    int setValues(int fd, const gpiohandle_data& d) override;
    int release(int fd) override { return inner_.release(fd); }

private:
    tvswitch::Gpio& inner_;
    FakeI2cBus& log_;
    std::mutex mutex_;
    std::map<int, std::string> names_;
};

} // namespace poe::testing
