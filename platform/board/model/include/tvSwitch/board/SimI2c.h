// The i2c seam over the board model: bus "/dev/i2c-1" with the SFP cages behind the multiplexer
// (EEPROM at 0x50, copper PHY at 0x56). Further devices register a bus and address of their own
// (the PoE controller's nodes, PoeModel.h); only those answer plain transfers.
#pragma once

#include "tvSwitch/board/BoardModel.h"
#include "tvSwitch/seams/I2c.h"

#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace tvswitch::board {

inline constexpr const char* kSfpBus = "/dev/i2c-1";

// A device on the simulated bus besides the SFP cages. Results: byte 0..255 / 0, or -1 for no answer.
class SimI2cDevice {
public:
    virtual ~SimI2cDevice() = default;
    virtual int readByteData(uint8_t reg) = 0;
    virtual int writeByteData(uint8_t reg, uint8_t value) = 0;
    // Plain transfers, by default over the two above: a 1-byte write selects a register, a
    // 2-byte write {register, value} sets one, each byte read returns the selected register.
    // Result: bytes moved, or -1 for no answer.
    virtual int writeBytes(const uint8_t* data, size_t length);
    virtual int readBytes(uint8_t* data, size_t length);

private:
    uint8_t selected_ = 0;
};

// The sandbox's bus, for stand-ins that add devices from their installers.
class SimI2c;
SimI2c& sandboxI2c();

class SimI2c final : public I2c {
public:
    explicit SimI2c(std::function<BoardModel*()> board) : board_(std::move(board)) {}
    ~SimI2c() override;

    // Adds a device at a 7-bit address of a bus ("/dev/i2c-N"; the bus then exists); it must
    // outlive this object. Call before the process's threads use the bus.
    void addDevice(const std::string& bus, int address, SimI2cDevice* device);

    int openBus(const std::string& path) override;
    int closeBus(int fd) override;
    int setAddress(int fd, int address) override;
    int readByteData(int fd, uint8_t reg) override;
    int writeByteData(int fd, uint8_t reg, uint8_t value) override;
    int writeBytes(int fd, const uint8_t* data, size_t length) override;
    int readBytes(int fd, uint8_t* data, size_t length) override;

private:
    BoardModel* model();
    int transfer(int fd, bool write, uint8_t reg, uint8_t value);
    // The registered device the descriptor's address selects; nullptr with errno otherwise.
    // Caller holds mutex_.
    SimI2cDevice* deviceOf(int fd);

    std::function<BoardModel*()> board_;
    BoardModel* model_ = nullptr;
    std::mutex mutex_;
    struct Open {
        std::string bus;
        int address = -1;   // -1: none selected yet
    };
    std::map<int, Open> open_;
    std::map<std::pair<std::string, int>, SimI2cDevice*> devices_;
};

} // namespace tvswitch::board
