// Loading, defaults and saving of "Poe-Config.json" with jansson. Section decoders only read
// from the document; every number from the file is range-checked before it is taken.
#include "PoeControlConfig.h"

#include "DeviceRecord.h"
#include "tvSwitch/productSettings.h"
#include "tvSwitch/replaceFile.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

namespace poe {
namespace {

// Turns the JSON configuration file into the settings of a PoeControlConfig and back. Load parses
// the file and passes the tree to Decode, which runs one decoder per section in a fixed order,
// because the port list is checked against the nodes read earlier. Encode collects one subtree
// from each encoder and prints them as one document; Save writes that text first and changes the
// settings in memory only after the write succeeded. Decoders borrow their pointers from the
// document and must not release them, while encoders return a new reference that the caller owns,
// held here in a Json handle.
struct JsonDeleter {
    void operator()(json_t* value) const { json_decref(value); }
};
using Json = std::unique_ptr<json_t, JsonDeleter>;

// json_dumps returns text from malloc, so it has to go back through free and not through delete.
struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

constexpr uint32_t kHighestAddress = 0x7F;

// "3e", "0x3E": hexadecimal digits only, after an optional "0x". Nothing for a text without
// digits, with other characters, or above a 7-bit address.
std::optional<uint32_t> parseAddress(const std::string& text)
{
    // The prefix counts only with both characters present, so "0" is still read as a digit. For
    // "0x" alone the start equals the size, and the next check refuses it, as it does an empty
    // text.
    size_t start = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (start == text.size())
        return std::nullopt;
    uint64_t value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        char c = text[i];
        // Gives 0 to 15 for a hexadecimal digit of either case and -1 for other characters, so
        // spaces and signs are refused too.
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(digit);
        // Checked after each digit, which also keeps a very long text from overflowing the value.
        // "3e" gives 3, then 3 * 16 + 14 = 62; "80" reaches 128 and is refused.
        if (value > kHighestAddress)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// A cycle member {"value": integer > 0, "unit": text}; ms = value × the unit's factor.
bool decodeCycle(json_t* timing, const char* name, uint64_t& ms, std::string& unit)
{
    // json_object_get returns null for a missing key and also when it is given null, so all three
    // lookups can run before the single check below.
    json_t* member = json_object_get(timing, name);
    json_t* value = json_object_get(member, "value");
    json_t* text = json_object_get(member, "unit");
    if (!json_is_object(member) || !json_is_integer(value) || !json_is_string(text))
        return false;
    json_int_t count = json_integer_value(value);
    uint64_t factor = PoeControlConfig::unitFactor(json_string_value(text));
    // The sign is tested first, since a negative count would become a huge number in the cast.
    // Dividing the maximum by the factor finds an overflow without multiplying; the factor is at
    // least 1, so the division is defined.
    if (count <= 0 || static_cast<uint64_t>(count) > std::numeric_limits<uint64_t>::max() / factor)
        return false;
    // The outputs are written only after all checks. Example: value 5 with unit "seconds" gives 5
    // * 1000 = 5000 ms.
    ms = static_cast<uint64_t>(count) * factor;
    unit = json_string_value(text);
    return true;
}

} // namespace

PoeControlConfig::PoeControlConfig(std::string path, FileLogger& logger) : logger(&logger), path(std::move(path)) {}

uint64_t PoeControlConfig::unitFactor(const std::string& unit)
{
    if (unit == "minutes")
        return 60'000;
    if (unit == "seconds")
        return 1000;
    // Must not become 0, because decodeCycle and encodeTiming divide by the result.
    return 1;
}

bool PoeControlConfig::Load()
{
    json_error_t error;
    // The handle frees the whole tree when Load returns, so whatever the decoders keep has to be a
    // copy.
    Json document(json_load_file(path.c_str(), 0, &error));
    if (!document) {
        // After a failed read both lists are empty, while the limits, temperatures and cycles keep
        // their earlier values.
        chips.clear();
        ports.clear();
        loaded = false;
        logger->logToFile("Could not load config file %s.", path.c_str());
        return false;
    }
    return Decode(document.get());
}

bool PoeControlConfig::Decode(const json_t* document)
{
    // The chip and port decoders append, so without clearing, a second load would add its entries
    // to the old ones.
    chips.clear();
    ports.clear();
    loaded = false;
    json_t* root = const_cast<json_t*>(document);
    struct Section {
        const char* key;
        bool (PoeControlConfig::*decode)(json_t*);
        const char* failure;
    };
    // "chips" must stay before "ports", as decodePorts compares its entry count with the nodes
    // already stored. The "snmp" section that Encode writes isn't read here; those values come
    // from the device.
    static constexpr Section kSections[] = {
        {"system", &PoeControlConfig::decodeSystem, "Could not load system settings from config"},
        {"chips", &PoeControlConfig::decodeChips, "Could not load chips from config"},
        {"timing", &PoeControlConfig::decodeTiming, "Could not load timings from config"},
        {"temperatures", &PoeControlConfig::decodeTemperatures, "Could not load temperature limits from config"},
        {"ports", &PoeControlConfig::decodePorts, "Could not load port info from config"},
    };
    for (const Section& section : kSections) {
        // A missing section arrives as null, which each decoder's type check refuses. So all five
        // sections are required.
        if (!(this->*section.decode)(json_object_get(root, section.key))) {
            logger->logToFile(section.failure);
            return false;
        }
    }
    SetSnmpFromDevice();
    // Set only once all sections are in, so a failure halfway leaves it false although earlier
    // sections have already been taken.
    loaded = true;
    return true;
}

bool PoeControlConfig::decodeSystem(json_t* section)
{
    int minLimit = 0;
    int maxLimit = 0;
    // json_unpack fails on a missing key or a wrong type, but accepts extra keys. The values go to
    // locals first, because it may have filled some of its targets before it fails.
    if (!json_is_object(section)
        || json_unpack(section, "{s:i, s:i}", "minTempPowerLimit", &minLimit, "maxTempPowerLimit", &maxLimit) != 0) {
        logger->logToFile("Could not get temperature values!");
        return false;
    }
    minTempPowerLimit = static_cast<uint8_t>(minLimit);
    maxTempPowerLimit = static_cast<uint8_t>(maxLimit);
    return true;
}

bool PoeControlConfig::decodeTemperatures(json_t* section)
{
    double values[6] = {};
    // The "f" format takes only JSON reals: 50.0 is accepted, the integer 50 fails the section.
    // The order of the array slots must match the assignments below.
    if (!json_is_object(section)
        || json_unpack(section, "{s:f, s:f, s:f, s:f, s:f, s:f}", "fanStart", &values[0], "fanStop", &values[1],
                       "critical", &values[2], "criticalMin", &values[3], "criticalMax", &values[4], "chip",
                       &values[5])
               != 0) {
        logger->logToFile("Could not get temperature values!");
        return false;
    }
    fanStart = values[0];
    fanStop = values[1];
    critical = values[2];
    criticalMin = values[3];
    criticalMax = values[4];
    chip = values[5];
    return true;
}

bool PoeControlConfig::decodeTiming(json_t* section)
{
    if (!json_is_object(section))
        return false;
    // Both cycles are decoded into locals, so a bad tempCheckCycle can't leave a new
    // powerDownCycle next to the old check cycle.
    uint64_t powerDown = 0;
    uint64_t tempCheck = 0;
    std::string powerDownUnit;
    std::string tempCheckUnit;
    if (!decodeCycle(section, "powerDownCycle", powerDown, powerDownUnit)
        || !decodeCycle(section, "tempCheckCycle", tempCheck, tempCheckUnit))
        return false;
    powerDownCycle = powerDown;
    powerDownCycleUnit = powerDownUnit;
    tempCheckCycle = tempCheck;
    tempCheckCycleUnit = tempCheckUnit;
    return true;
}

bool PoeControlConfig::decodeChips(json_t* section)
{
    if (!json_is_array(section))
        return false;
    for (size_t c = 0; c < json_array_size(section); ++c) {
        // Chips and nodes are numbered from 1 in the log, one more than their array index.
        int chipNumber = static_cast<int>(c) + 1;
        const char* gpioName = nullptr;
        const char* bus = nullptr;
        json_t* nodes = nullptr;
        // The "o" format borrows the node array, and the two texts point into the document as
        // well; none of them is released here. Building the ChipConfig copies the texts into its
        // strings.
        if (json_unpack(json_array_get(section, c), "{s:s, s:s, s:o}", "gpioName", &gpioName, "i2c", &bus, "nodes",
                        &nodes)
                != 0
            || !json_is_array(nodes)) {
            logger->logToFile("Could not get information for chip %d", chipNumber);
            return false;
        }
        ChipConfig chipConfig{bus, gpioName, {}};
        for (size_t n = 0; n < json_array_size(nodes); ++n) {
            int nodeNumber = static_cast<int>(n) + 1;
            const char* addressText = nullptr;
            int portCount = 0;
            std::optional<uint32_t> address;
            // The address is parsed only if the unpacking succeeded, so parseAddress doesn't see a
            // null text. The assignment inside the condition keeps the parsed value for the push
            // below.
            if (json_unpack(json_array_get(nodes, n), "{s:s, s:i}", "address", &addressText, "ports", &portCount) != 0
                || !(address = parseAddress(addressText))) {
                logger->logToFile("Could not load node %d from chip %d", nodeNumber, chipNumber);
                return false;
            }
            // Compared while still an int: after narrowing to 8 bits, 258 would look like 2.
            if (portCount != kPortsPerNode) {
                logger->logToFile("Node %d of chip %d drives %d ports; a node drives 2", nodeNumber, chipNumber,
                                  portCount);
                return false;
            }
            chipConfig.nodes.push_back({*address, static_cast<uint8_t>(portCount)});
        }
        // A chip is added only when all its nodes were read. Chips before a failing one stay in
        // the list, with loaded still false.
        chips.push_back(std::move(chipConfig));
    }
    return true;
}

bool PoeControlConfig::decodePorts(json_t* section)
{
    if (!json_is_array(section))
        return false;
    for (size_t i = 0; i < json_array_size(section); ++i) {
        json_t* element = json_array_get(section, i);
        int index = static_cast<int>(i);
        if (!json_is_object(element)) {
            logger->logToFile("Could not get index %d of ports", index);
            return false;
        }
        int isEnabled = 0, physicalPort = 0, powerLimit = 0, guardEnabled = 0, maxMisses = 0, delay = 0,
            interval = 0, offTime = 0;
        json_int_t priority = 0;
        const char* target = nullptr;
        // Each format letter fixes the type of its target: "b" and "i" write an int, "I" a
        // json_int_t. Changing a variable's type without its letter would write past it or leave
        // part of it unset.
        if (json_unpack(element, "{s:b, s:i, s:I, s:i, s:b, s:s, s:i, s:i, s:i, s:i}", "isEnabled", &isEnabled,
                        "physicalPort", &physicalPort, "priority", &priority, "powerLimit", &powerLimit,
                        "guardEnabled", &guardEnabled, "guardIpAddress", &target, "guardMaxMisses", &maxMisses,
                        "guardDelay", &delay, "guardInterval", &interval, "guardOffTime", &offTime)
            != 0) {
            logger->logToFile("Could not get information from port index %d", index);
            return false;
        }
        PortConfig port;
        // "b" accepts only true or false, not 0 or 1 as numbers.
        port.isEnabled = isEnabled ? 1 : 0;
        port.physicalPort = static_cast<uint8_t>(physicalPort);
        port.powerLimit = static_cast<uint8_t>(powerLimit);
        port.priority = static_cast<uint32_t>(priority);
        port.guard.guardEnabled = guardEnabled ? 1 : 0;
        port.guard.guardIpAddress = guardTarget(target);
        port.guard.guardMaxMisses = static_cast<uint8_t>(maxMisses);
        port.guard.guardDelay = static_cast<uint16_t>(delay);
        port.guard.guardInterval = static_cast<uint16_t>(interval);
        port.guard.guardOffTime = static_cast<uint16_t>(offTime);
        ports.push_back(std::move(port));
    }
    // The controller pairs port entry i with its i-th port: one entry per port of the nodes.
    size_t nodePorts = 0;
    // Example: one chip with two nodes of two ports gives 4, so exactly four entries are accepted.
    // With no chips at all the port list has to be empty.
    for (const ChipConfig& c : chips)
        for (const NodeConfig& node : c.nodes)
            nodePorts += node.ports;
    if (ports.size() != nodePorts) {
        logger->logToFile("Config lists %d ports, its nodes drive %d", static_cast<int>(ports.size()),
                          static_cast<int>(nodePorts));
        return false;
    }
    return true;
}

void PoeControlConfig::LoadDefaults()
{
    // Min and max refer to the temperature, not to the power: 120 W belongs to criticalMin 67.5
    // and 80 W to criticalMax 78.5, as the chip control test expects.
    minTempPowerLimit = 120;
    maxTempPowerLimit = 80;
    fanStart = 50.0;
    fanStop = 35.0;
    critical = 70.0;
    criticalMin = 67.5;
    criticalMax = 78.5;
    chip = 120.0;
    // Cycles are held in ms whatever their unit text; the unit matters only in the file. 5000 with
    // "seconds" is saved as 5, and 60000 with "minutes" as 1.
    tempCheckCycle = 5000;
    tempCheckCycleUnit = "seconds";
    powerDownCycle = 60000;
    powerDownCycleUnit = "minutes";
    chips = {{"/dev/i2c-0", "RSTOUT_POE", {{0x3E, 2}, {0x3F, 2}}}};
    ports.clear();
    // The two arrays run in parallel: entry 0 is physical port 4 with priority 3, entry 3 is
    // physical port 1 with priority 0. Their length of four must match the two nodes of two ports
    // above, or a saved default file would be refused on loading.
    const uint8_t physicalPorts[] = {4, 3, 2, 1};
    const uint32_t priorities[] = {3, 2, 1, 0};
    for (size_t i = 0; i < 4; ++i) {
        PortConfig port;
        port.isEnabled = 1;
        port.physicalPort = physicalPorts[i];
        port.powerLimit = 60;
        port.priority = priorities[i];
        ports.push_back(port);
    }
    SetSnmpFromDevice();
    loaded = true;
}

void PoeControlConfig::SetSnmpFromDevice()
{
    const DeviceInfoStruct* device = deviceRecordOrSay();
    // Leaves before the first assignment, so the three numbers stay a matching set.
    if (!device)
        return;
    vendorOid = static_cast<uint32_t>(tvswitch::productSettings::enterpriseOid);
    familyOid = device->familyOid;
    deviceOid = device->deviceOid;
}

json_t* PoeControlConfig::encodeSystem() const
{
    // The 8-bit limits are promoted to int when passed as variable arguments, which is what "i"
    // expects.
    json_t* section = json_pack("{s:i, s:i}", "minTempPowerLimit", minTempPowerLimit, "maxTempPowerLimit",
                                maxTempPowerLimit);
    if (!section)
        logger->logToFile("Could not write config info for System values!");
    return section;
}

json_t* PoeControlConfig::encodeChips() const
{
    // Held in a handle so that each early return frees the part built so far; release at the end
    // hands the array to the caller.
    Json array(json_array());
    if (!array)
        return nullptr;
    for (const ChipConfig& c : chips) {
        Json nodes(json_array());
        for (const NodeConfig& node : c.nodes) {
            char address[16];
            // Address 62 becomes "0x3e", a form that parseAddress reads back to the same number.
            std::snprintf(address, sizeof address, "0x%02x", node.address);
            json_t* entry = json_pack("{s:s,s:i}", "address", address, "ports", node.ports);
            if (!entry) {
                logger->logToFile("Could not encode information for node -> returning");
                return nullptr;
            }
            if (!nodes || json_array_append_new(nodes.get(), entry) != 0) {
                logger->logToFile("Could not add node to array -> returning");
                return nullptr;
            }
        }
        // "O" adds a reference of its own, so the array lives on in the entry when the nodes
        // handle lets go at the end of the pass. With "o" the same reference would be released
        // twice.
        json_t* entry = json_pack("{s:s,s:s,s:O}", "gpioName", c.gpioName.c_str(), "i2c", c.i2c.c_str(), "nodes",
                                  nodes.get());
        // json_array_append_new takes over the entry even when it fails, so it must not be
        // released here.
        if (!entry || json_array_append_new(array.get(), entry) != 0) {
            logger->logToFile("Could not encode information for chip -> returning");
            return nullptr;
        }
    }
    return array.release();
}

json_t* PoeControlConfig::encodeTiming() const
{
    auto value = [](uint64_t ms, const std::string& unit) {
        // Reverses the multiplication of decodeCycle, exactly so for values that came from it.
        // Whoever sets a cycle directly should keep it a whole multiple of its unit, as the rest
        // is dropped: 90000 ms in "minutes" is written as 1.
        return static_cast<json_int_t>(ms / unitFactor(unit));
    };
    Json powerDown(json_pack("{s:I,s:s}", "value", value(powerDownCycle, powerDownCycleUnit), "unit",
                             powerDownCycleUnit.c_str()));
    if (!powerDown) {
        logger->logToFile("Could not pack information for powerDownCycle timing -> returning");
        return nullptr;
    }
    Json tempCheck(json_pack("{s:I,s:s}", "value", value(tempCheckCycle, tempCheckCycleUnit), "unit",
                             tempCheckCycleUnit.c_str()));
    if (!tempCheck) {
        logger->logToFile("Could not pack information for tempCheckCycle timing -> returning");
        return nullptr;
    }
    // "O" again, because both handles release their own reference on return.
    json_t* section = json_pack("{s:O,s:O}", "tempCheckCycle", tempCheck.get(), "powerDownCycle", powerDown.get());
    if (!section)
        logger->logToFile("Could not pack information for inner object timing -> returning");
    return section;
}

json_t* PoeControlConfig::encodeTemperatures() const
{
    // Reals are printed with a decimal point or exponent, so 50.0 stays a real in the file and
    // passes the "f" format in decodeTemperatures.
    json_t* section = json_pack("{s:f, s:f, s:f, s:f, s:f, s:f}", "fanStart", fanStart, "fanStop", fanStop,
                                "critical", critical, "criticalMin", criticalMin, "criticalMax", criticalMax, "chip",
                                chip);
    if (!section)
        logger->logToFile("Could not write config info to Temperature values!");
    return section;
}

json_t* PoeControlConfig::encodeSnmp() const
{
    // "I" reads a 64-bit json_int_t from the variable arguments, so the casts are required. They
    // also keep numbers above the range of int positive.
    json_t* section = json_pack("{s:I,s:I,s:I}", "vendorOid", static_cast<json_int_t>(vendorOid), "familyOid",
                                static_cast<json_int_t>(familyOid), "deviceOid", static_cast<json_int_t>(deviceOid));
    if (!section)
        logger->logToFile("Could not endode SNMP Information");
    return section;
}

json_t* PoeControlConfig::encodePorts() const
{
    Json array(json_array());
    if (!array)
        return nullptr;
    for (const PortConfig& port : ports) {
        // Keys and format letters mirror the json_unpack call in decodePorts; a change to one
        // needs the same change in the other, or the written file can't be loaded.
        json_t* entry = json_pack("{s:b, s:i, s:I, s:i, s:b, s:s, s:i, s:i, s:i, s:i}", "isEnabled", port.isEnabled,
                                  "physicalPort", port.physicalPort, "priority",
                                  static_cast<json_int_t>(port.priority), "powerLimit", port.powerLimit,
                                  "guardEnabled", port.guard.guardEnabled, "guardIpAddress",
                                  port.guard.guardIpAddress.c_str(), "guardMaxMisses", port.guard.guardMaxMisses,
                                  "guardDelay", port.guard.guardDelay, "guardInterval", port.guard.guardInterval,
                                  "guardOffTime", port.guard.guardOffTime);
        if (!entry) {
            logger->logToFile("Could not encode information for port -> returning");
            return nullptr;
        }
        if (json_array_append_new(array.get(), entry) != 0) {
            logger->logToFile("Could not add port to array -> returning");
            return nullptr;
        }
    }
    return array.release();
}

std::string PoeControlConfig::Encode() const
{
    // All six encoders run before the result is examined, so one failure doesn't keep the others
    // from logging theirs. The handles own the subtrees on every way out.
    Json sections[] = {Json(encodeSystem()), Json(encodeChips()),  Json(encodeTiming()),
                       Json(encodeTemperatures()), Json(encodeSnmp()), Json(encodePorts())};
    Json document;
    bool complete = true;
    for (const Json& section : sections)
        complete = complete && section;
    // The document gets additional references through "O", and the handles above drop theirs when
    // the function ends.
    if (complete)
        document.reset(json_pack("{ s:O, s:O, s:O, s:O, s:O, s:O }", "system", sections[0].get(), "chips",
                                 sections[1].get(), "timing", sections[2].get(), "temperatures", sections[3].get(),
                                 "snmp", sections[4].get(), "ports", sections[5].get()));
    if (!document) {
        logger->logToFile("Could not convert config to json!");
        return {};
    }
    std::unique_ptr<char, FreeDeleter> text(json_dumps(document.get(), JSON_INDENT(4) | JSON_PRESERVE_ORDER));
    // json_dumps returns null on failure; the empty text then makes Save stop before it touches
    // the file.
    return text ? std::string(text.get()) : std::string();
}

bool PoeControlConfig::Save(const PoeControlConfig& newConfig)
{
    std::string text = newConfig.Encode();
    // Without this check a failed encoding would replace the file with an empty one.
    if (text.empty())
        return false;
    // Writes to this object's own path, whatever path newConfig carries. The settings follow only
    // after success, so memory doesn't run ahead of the file.
    if (!tvswitch::replaceFile(path, text, 0644)) {
        logger->logToFile("Could not save config to file!");
        return false;
    }
    takeSettings(newConfig);
    return true;
}

void PoeControlConfig::takeSettings(const PoeControlConfig& from)
{
    // The path, the logger and the loaded flag are left out, so this object stays tied to its own
    // file. A new setting has to be added here too, or Save would write it while this object kept
    // the old value.
    minTempPowerLimit = from.minTempPowerLimit;
    maxTempPowerLimit = from.maxTempPowerLimit;
    familyOid = from.familyOid;
    deviceOid = from.deviceOid;
    vendorOid = from.vendorOid;
    fanStart = from.fanStart;
    fanStop = from.fanStop;
    critical = from.critical;
    criticalMin = from.criticalMin;
    criticalMax = from.criticalMax;
    chip = from.chip;
    tempCheckCycle = from.tempCheckCycle;
    powerDownCycle = from.powerDownCycle;
    tempCheckCycleUnit = from.tempCheckCycleUnit;
    powerDownCycleUnit = from.powerDownCycleUnit;
    chips = from.chips;
    ports = from.ports;
}

} // namespace poe
