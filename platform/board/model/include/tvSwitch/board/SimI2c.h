// The i2c seam over the board model: bus "/dev/i2c-1" with the SFP cages behind the multiplexer
// (EEPROM at 0x50, copper PHY at 0x56). Further devices register an address of their own.
#pragma once

#include "tvSwitch/board/BoardModel.h"
#include "tvSwitch/seams/I2c.h"

#include <functional>
#include <map>
#include <mutex>

namespace tvswitch::board {

inline constexpr const char* kSfpBus = "/dev/i2c-1";

// A device on the simulated bus besides the SFP cages. Results: byte 0..255 / 0, or -1 for no answer.
class SimI2cDevice {
public:
    virtual ~SimI2cDevice() = default;
    virtual int readByteData(uint8_t reg) = 0;
    virtual int writeByteData(uint8_t reg, uint8_t value) = 0;
};

class SimI2c final : public I2c {
public:
    explicit SimI2c(std::function<BoardModel*()> board) : board_(std::move(board)) {}
    ~SimI2c() override;

    // Adds a device at a 7-bit address of kSfpBus; it must outlive this object.
    void addDevice(int address, SimI2cDevice* device);

    int openBus(const std::string& path) override;
    int closeBus(int fd) override;
    int setAddress(int fd, int address) override;
    int readByteData(int fd, uint8_t reg) override;
    int writeByteData(int fd, uint8_t reg, uint8_t value) override;

private:
    BoardModel* model();
    int transfer(int fd, bool write, uint8_t reg, uint8_t value);

    std::function<BoardModel*()> board_;
    BoardModel* model_ = nullptr;
    std::mutex mutex_;
    std::map<int, int> addresses_;   // descriptor -> selected address (-1 none)
    std::map<int, SimI2cDevice*> devices_;
};

} // namespace tvswitch::board
