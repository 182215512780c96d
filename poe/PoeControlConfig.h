// PoeControlConfig: the PoE controller's own configuration "Poe-Config.json": power limits,
// temperatures, cycles, the controller chips with their nodes, and the port settings. Loads
// check every value from the file; a save replaces the file whole or leaves it as it was.
// Not thread-safe; the main thread owns one object and hands copies to the others.
#pragma once

#include "FileLogger.h"
#include "PortGuard.h"

#include <jansson.h>

#include <cstdint>
#include <string>
#include <vector>

namespace poe {

inline constexpr const char* kPoeConfigPath = "/data/etc/zulServer/config/Poe-Config.json";

// One i2c address of a chip; every node drives two ports.
struct NodeConfig {
    uint32_t address = 0;           // 7-bit i2c address
    uint8_t ports = 0;

    bool operator==(const NodeConfig&) const = default;
};

struct ChipConfig {
    std::string i2c;                // bus device path
    std::string gpioName;           // reset line
    std::vector<NodeConfig> nodes;

    bool operator==(const ChipConfig&) const = default;
};

inline constexpr uint8_t kPortsPerNode = 2;

struct PortConfig {
    uint8_t isEnabled = 0;
    uint8_t physicalPort = 0;
    uint8_t powerLimit = 0;         // W
    uint32_t priority = 0;          // 0 Low .. 3 Crit; the controller takes only these
    PortGuardSettings guard;

    bool operator==(const PortConfig&) const = default;
};

class PoeControlConfig {
public:
    // Empty lists, not loaded. logger: not owned, outlives the object and its copies.
    PoeControlConfig(std::string path, FileLogger& logger);

    // Reads the file; on success the sections replace the current values and the OIDs come
    // from the device. Result: true when loaded. A failing section leaves the ones before it.
    bool Load();
    // Decodes a parsed document as Load does after reading the file. Result: true when loaded.
    bool Decode(const json_t* document);
    // The built-in defaults replace every field; loaded; the file is not written.
    void LoadDefaults();
    // Writes newConfig as the file and only then takes its settings over.
    // Result: true when written; false leaves this object and the file as they were.
    bool Save(const PoeControlConfig& newConfig);
    // The enterprise number and the device's family and device OIDs; when the device record
    // is unread, a line on standard output and the three values stay.
    void SetSnmpFromDevice();

    // The file text of this configuration (indent 4, keys in order), "" when it cannot be
    // encoded (logged).
    std::string Encode() const;

    // ms per unit text: "minutes", "seconds", "mseconds"; 1 for any other text.
    static uint64_t unitFactor(const std::string& unit);

    uint8_t minTempPowerLimit = 0;  // W; also the power budget
    uint8_t maxTempPowerLimit = 0;  // W
    uint32_t familyOid = 0;
    uint32_t deviceOid = 0;
    uint32_t vendorOid = 0;
    double fanStart = 0.0;          // degrees C
    double fanStop = 0.0;
    double critical = 0.0;
    double criticalMin = 0.0;
    double criticalMax = 0.0;
    double chip = 0.0;
    uint64_t tempCheckCycle = 0;    // ms
    uint64_t powerDownCycle = 0;    // ms
    std::string tempCheckCycleUnit;
    std::string powerDownCycleUnit;
    std::vector<ChipConfig> chips;
    std::vector<PortConfig> ports;
    FileLogger* logger;
    bool loaded = false;
    std::string path;

private:
    bool decodeSystem(json_t* section);
    bool decodeChips(json_t* section);
    bool decodeTiming(json_t* section);
    bool decodeTemperatures(json_t* section);
    bool decodePorts(json_t* section);
    json_t* encodeSystem() const;
    json_t* encodeChips() const;
    json_t* encodeTiming() const;
    json_t* encodeTemperatures() const;
    json_t* encodeSnmp() const;
    json_t* encodePorts() const;
    void takeSettings(const PoeControlConfig& from);
};

} // namespace poe
