// The simulated PoE controller of every board: one TPS23880 chip whose two nodes answer at
// 0x3E and 0x3F on "/dev/i2c-0" while the line "RSTOUT_POE" is high. Its registers behave as
// the board's PoE controller code relies on; tests and `tv-board poe` play the outside world
// (devices, loads, die temperature, bus faults) and read the register log. State lives in the
// board segment, so every process of a sandbox sees one chip.
#pragma once

#include "tvSwitch/board/BoardModel.h"
#include "tvSwitch/board/SimI2c.h"

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tvswitch::board {

inline constexpr const char* kPoeBus = "/dev/i2c-0";
inline constexpr uint8_t kPoeAddresses[kPoeNodes] = {0x3E, 0x3F};
inline constexpr const char* kPoeResetLine = "RSTOUT_POE";
inline constexpr const char* kFanLine = "FAN";
inline constexpr uint32_t kPoeValidOhm = 25000;      // a valid detection signature
inline constexpr uint32_t kPoeDefaultMv = 54000;
inline constexpr uint8_t kPoeDefaultRevision = 2;
inline constexpr uint32_t kPoeMaxPortMa = 2298;      // two channels at the 14-bit limit
inline constexpr uint32_t kPoeMaxMv = 59994;
inline constexpr double kPoeMinCelsius = -20.0;      // raw 0 of the temperature register
inline constexpr double kPoeMaxCelsius = 146.26;     // raw 255

// Register numbers of one node (c: channel 0..3 of the node).
namespace poereg {
inline constexpr uint8_t kInterrupt = 0x00;           // bit 4: a classification completed
inline constexpr uint8_t kInterruptMask = 0x01;
inline constexpr uint8_t kFirstEvent = 0x02;          // event pairs up to 0x0B: even reads, odd reads and clears
inline constexpr uint8_t kClassEvents = 0x04;         // high nibble: classification done per channel
inline constexpr uint8_t kLastEvent = 0x0B;
inline constexpr uint8_t kDiscovery = 0x0C;           // + c: detection low nibble, requested class high
inline constexpr uint8_t kPowerStatus = 0x10;         // bit c power enabled, bit 4 + c power good
inline constexpr uint8_t kMode = 0x12;                // 2 bits per channel, 0 off
inline constexpr uint8_t kDisconnectEnable = 0x13;
inline constexpr uint8_t kDetectClassEnable = 0x14;
inline constexpr uint8_t kRestart = 0x18;             // pushbuttons: bit c detection, 4 + c classification
inline constexpr uint8_t kPower = 0x19;               // pushbuttons: bit c on, 4 + c off
inline constexpr uint8_t kPortPower = 0x29;
inline constexpr uint8_t kTemperature = 0x2C;
inline constexpr uint8_t kMeasurements = 0x30;        // + 4c: current low, high, voltage low, high
inline constexpr uint8_t kRevision = 0x41;
inline constexpr uint8_t kResistance = 0x44;          // + c, 195.3125 ohm steps
inline constexpr uint8_t kAssignedClass = 0x4C;       // + c, class in the high nibble while powered
inline constexpr uint8_t kSetting50 = 0x50;
inline constexpr uint8_t kDownloadControl = 0x60;
inline constexpr uint8_t kDownloadData = 0x61;
inline constexpr uint8_t kDownloadAddressLow = 0x62;
inline constexpr uint8_t kDownloadAddressHigh = 0x63;
} // namespace poereg

// "SIZE:CRC32,SIZE:CRC32" (CRC in hex), as the build and the board file's "poeImages" give them.
// Result: false when malformed (out unchanged).
bool parsePoeDigests(const std::string& text, std::array<PoeImageDigest, kPoeImages>& out);

// Segment side; the caller holds the board mutex. poeInitialise sets up the chip of a new
// segment after its lines exist; poeResetEdge follows a level change of the reset line.
void poeInitialise(BoardState& s, const std::array<PoeImageDigest, kPoeImages>& images);
void poeResetEdge(BoardState& s, int level);

// One node on the bus. Results of the transfers: as SimI2cDevice (-1: the node did not answer).
class PoeNodeDevice final : public SimI2cDevice {
public:
    // board gives the model on each transfer (nullptr: nobody answers); node is 0 or 1.
    PoeNodeDevice(std::function<BoardModel*()> board, int node) : board_(std::move(board)), node_(node) {}

    int readByteData(uint8_t reg) override;
    int writeByteData(uint8_t reg, uint8_t value) override;
    // 1 byte selects a register, 2 bytes {register, value} set one; other lengths fail.
    int writeBytes(const uint8_t* data, size_t length) override;
    // 1 byte: the selected register. Other lengths fail.
    int readBytes(uint8_t* data, size_t length) override;

private:
    std::function<BoardModel*()> board_;
    int node_;
};

// The outside world of the chip. Ports are 1..4 in node order (1, 2 on node 0; 3, 4 on node 1),
// nodes 0 and 1. Results: 0, or -1 for an argument out of range (nothing changes).
class PoeModel {
public:
    explicit PoeModel(BoardModel& board) : board_(board) {}

    // A device of class code pdClass (0..15; 7 reads as overcurrent and never gets power) with
    // detection resistance ohm. It replaces what sat there; it draws nothing until setLoad.
    int attach(int port, int pdClass, uint32_t ohm = kPoeValidOhm);
    int detach(int port);
    // What an attached device draws while powered (0..kPoeMaxPortMa, 0..kPoeMaxMv).
    int setLoad(int port, uint32_t milliamps, uint32_t millivolts = kPoeDefaultMv);
    // Die temperature, kPoeMinCelsius..kPoeMaxCelsius; the register keeps 652 mK steps.
    int setTemperature(double celsius);
    // The revision register's value after the next reset (0..255).
    int setResetRevision(int revision);
    // The next count transfers to node (of register reg only, when reg is 0..255) fail;
    // count 0 ends an injection.
    int failNext(int node, int count, int reg = -1);
    // A register as the chip holds it, without the side effects of a read. Result: 0..255 or -1.
    int peek(int node, int reg);
    // Forces a register; later events of the model may change it again.
    int poke(int node, int reg, uint8_t value);

    // The register log, oldest first (at most kPoeLogSize entries).
    std::vector<PoeLogEntry> log();
    void clearLog();

    // Runs f on the chip state with the board mutex held.
    template <typename F> auto inspect(F&& f)
    {
        return board_.locked([&](BoardState& s) { return f(static_cast<const PoeChip&>(s.poe)); });
    }

    // Degrees C of a temperature register value.
    static double celsius(uint8_t raw) { return (raw * 652.0 - 20000.0) / 1000.0; }

private:
    BoardModel& board_;
};

} // namespace tvswitch::board
