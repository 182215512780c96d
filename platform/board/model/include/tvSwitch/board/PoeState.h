// The simulated PoE controller as the board segment holds it: one chip of two i2c nodes with
// four channels each, the devices attached to its ports, the firmware download in progress,
// fault injection and the register log. Plain data only; PoeModel.h gives its behaviour.
#pragma once

#include <cstdint>

namespace tvswitch::board {

inline constexpr int kPoeNodes = 2;
inline constexpr int kPoeChannels = 4;        // per node
inline constexpr int kPoePortsPerNode = 2;    // a port is two consecutive channels
inline constexpr int kPoePorts = kPoeNodes * kPoePortsPerNode;
inline constexpr int kPoeImages = 2;
inline constexpr int kPoeLogSize = 8192;
inline constexpr uint8_t kPoeChipNode = 0xFF; // node field of reset-edge log entries

// What the model expects a firmware download to deliver, one per image.
struct PoeImageDigest {
    uint32_t size;
    uint32_t crc32;               // zlib's CRC-32 of the image
};

// The powered device sitting on one port (both of its channels).
struct PoeDevice {
    uint8_t attached;
    uint8_t pdClass;              // class code 0..15 that classification finds
    uint32_t ohm;                 // detection resistance
    uint32_t loadMa;              // drawn while powered, both channels together
    uint32_t loadMv;
};

struct PoeNode {
    uint8_t regs[256];            // the register file as the chip holds it
    uint8_t pointer;              // register that a plain 1-byte read returns
    uint8_t classified;           // channel bits: classified since its mode left off
    int16_t failRegister;         // -1: any register
    int32_t failCount;            // transfers still to fail
};

enum class PoeDownloadPhase : uint8_t { Idle, Prepared, First, FirstDone, Second };

struct PoeDownload {
    PoeDownloadPhase phase;
    uint8_t outOfOrder;           // a step came out of order: this download cannot succeed
    uint8_t addressLow, addressHigh;
    uint32_t bytes[kPoeImages];   // data bytes received per image
    uint32_t crc[kPoeImages];     // running CRC-32 per image
    uint32_t finished;            // downloads ended with the start command so far
    uint8_t lastGood;             // the last one delivered both images byte-exact
};

enum class PoeLogKind : uint8_t {
    Write = 1,                    // register write (2-byte plain write or SMBus write)
    Read = 2,                     // register read (value is what the chip answered)
    Select = 3,                   // 1-byte plain write: selects the register a read returns
    Reset = 4,                    // reset line edge; value is the new level
};

struct PoeLogEntry {
    int64_t ms;                   // monotonic ms of the clock seam of the transferring process
    uint32_t count;               // > 1: a run of data writes to the download register
    uint8_t node;                 // node index, kPoeChipNode for reset edges
    PoeLogKind kind;
    uint8_t reg;
    uint8_t value;                // last byte of a run
    uint8_t ok;                   // 0: the chip did not answer (reset, injected fault)
};

struct PoeChip {
    int16_t resetLine;            // line slot of "RSTOUT_POE", -1: no reset line, never held
    uint8_t inReset;
    uint8_t resetRevision;        // 0x41 after a reset
    uint8_t temperatureRaw;       // 0x2C; the die temperature outlasts a reset
    PoeImageDigest images[kPoeImages];
    PoeNode nodes[kPoeNodes];
    PoeDevice devices[kPoePorts];
    PoeDownload download;
    uint32_t logCount;            // entries since the last clear; the log keeps the last kPoeLogSize
    PoeLogEntry log[kPoeLogSize];
};

} // namespace tvswitch::board
