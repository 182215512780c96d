// The TPS23880 controller: construction from the configuration, reset and firmware, node
// set-up, the control turn with its power requests, and detection restarts.
#include "Tps23880.h"

#include "PoeTexts.h"
#include "Tps23880Registers.h"
#include "TpsPort.h"

#include <algorithm>

namespace poe {
namespace {

using namespace tps;

// Drives the controller chips over I2C; a chip has a GPIO reset line and one or more nodes, and a
// node carries up to two ports of two channels. The constructor lays nodes and ports out in flat
// lists that the other methods index. Initialize() must follow, to reset the chips, update the
// firmware if needed and write the registers. Each Process() call then reads a node's interrupt
// and event registers, judgePort() decides from them, and RequestPower() finds room in the budget
// for a classified port. Process() also restarts detection on idle channels at intervals.
constexpr uint8_t kExpectedRevision = 2;
constexpr uint8_t kPortPowerFieldsDefault = 0xDD;
constexpr uint8_t kClassificationInterrupt = 4;
constexpr uint64_t kDetectionRestartMs = 5000;

// Class codes judged before any power request.
constexpr uint32_t kClassUnknown = 0;
constexpr uint32_t kClassOvercurrent = 7;
constexpr uint32_t kClassFourPlusType1 = 12;
constexpr uint32_t kClassMismatch = 15;

struct Write {
    uint8_t reg;
    uint8_t value;
};

// The download's control sequences around the two images.
constexpr Write kBeforeFirstImage[] = {{kDownloadControl, 0x01}, {kDownloadAddressLow, 0x00},
                                       {kDownloadAddressHigh, 0x80}, {kDownloadControl, 0xC4}};
constexpr Write kBeforeSecondImage[] = {{kDownloadControl, 0xC5}, {kDownloadAddressLow, 0x00},
                                        {kDownloadAddressHigh, 0x80}, {kDownloadControl, 0xC0}};
constexpr Write kAfterImages[] = {{kDownloadControl, 0x18}};

// The overcurrent step of a port's 3-bit field in register 0x29.
uint8_t stepDown(uint8_t field)
{
    // Repeated overcurrents take a field from 5 to 4, 3 and then 0, where it stays; other values
    // are left alone.
    switch (field) {
    case 5: return 4;
    case 4: return 3;
    case 3: return 0;
    default: return field;
    }
}

double temperatureOf(uint8_t raw)
{
    // Linear, 0.652 degrees a count from -20: raw 100 gives (65200 - 20000) / 1000 = 45.2.
    return (raw * 652.0 - 20000.0) / 1000.0;
}

} // namespace

Tps23880::Tps23880(FileLogger& logger, const PoeControlConfig& config, FirmwareImages images)
    : PoeChipControl(logger, config), images_(images)
{
    for (const ChipConfig& chipConfig : chips) {
        // The nodes of all chips share one list, so this is where the chip's own begin: if the
        // first chip has two nodes, the second starts at index 2.
        chipFirstNode_.push_back(nodes.size());
        for (const NodeConfig& node : chipConfig.nodes) {
            auto device = std::make_unique<I2cDevice>(chipConfig.i2c, &logger);
            device->Connect(static_cast<uint8_t>(node.address));
            // A node has four channels: two ports at most.
            NodePorts portsOfNode{ports.size(), std::min<size_t>(node.ports, kPortsPerNode)};
            // Port j has channels 2j and 2j + 1, so its first channel is 0 or 2.
            for (size_t j = 0; j < portsOfNode.count; ++j)
                ports.push_back(std::make_unique<TpsPort>(*device, static_cast<uint8_t>(2 * j)));
            nodePorts_.push_back(portsOfNode);
            // The ports were given a reference to the device; moving the unique_ptr leaves the
            // device itself in place.
            nodes.push_back(std::move(device));
            nodeInterrupts.push_back(0);
            nodeEvents.emplace_back();
        }
        OpenGpio(chipConfig.gpioName);
    }
    for (size_t i = 0; i < ports.size(); ++i) {
        // A port without a settings entry stays disabled.
        const PortConfig setting = i < portSettings.size() ? portSettings[i] : PortConfig{};
        PoePort& port = *ports[i];
        // A priority out of range leaves the one the port was created with.
        if (setting.priority <= kPriorityCrit)
            port.priority = setting.priority;
        port.physicalPort = setting.physicalPort;
        port.status = kStatusDetecting;
        port.powerLimit = setting.powerLimit;
        port.enabled = setting.isEnabled;
        // Its thread starts when the daemon releases the guards.
        port.guard = std::make_unique<PortGuard>(port, setting.guard);
        port.reenableTemperature = critical;
    }
    // Nothing counts as switched on yet, so judgePort() calls SetPower(true) once for each port it
    // finds enabled.
    switchedOnPorts.assign(ports.size(), 0);

    OpenGpio("FAN");
    logger.logToConsole("Activating Fan for 5 seconds...");
    SetGpio("FAN", 1);
    // The constructor blocks here for the whole five seconds.
    sleepMs(5000);
    logger.logToConsole("Deactivating Fan...");
    SetGpio("FAN", 0);
    chipTemperature = GetTemperature();
}

Tps23880::~Tps23880()
{
    // The guards' threads end while their ports are whole, the ports before their devices.
    for (auto& port : ports)
        port->guard.reset();
    ports.clear();
}

bool Tps23880::Initialize()
{
    // The chips are reset one after the other: 100 ms low, then 100 ms to come up before any
    // register is read.
    for (const ChipConfig& chipConfig : chips) {
        SetGpio(chipConfig.gpioName, 0);
        sleepMs(100);
        SetGpio(chipConfig.gpioName, 1);
        sleepMs(100);
    }
    if (!CheckFirmware()) {
        if (!revisionRead_) {
            // Unreadable is not a wrong revision: a download now could not be checked either.
            logger.logToFile("Initialize() - firmware revision unreadable, no firmware update");
            return false;
        }
        logger.logToConsole("Updating Firmware...");
        if (!UpdateFirmware())
            return false;
    }
    interruptMask = 0xFF;
    // Repeats the mode in four two-bit fields, one for each channel: mode 2 would give 0xAA. A
    // mode above 3 would spill into the next field.
    uint8_t modes = static_cast<uint8_t>(operatingMode | operatingMode << 2 | operatingMode << 4 | operatingMode << 6);
    const Write setUp[] = {{kInterruptMask, interruptMask},
                           {kPowerEnable, 0xF0},
                           {kOperatingMode, modes},
                           {kDisconnectEnable, 0x0F},
                           {kPortPowerFields, kPortPowerFieldsDefault},
                           {kDetectClassEnable, 0xFF},
                           {kRegister50, 0x00}};
    for (size_t n = 0; n < nodes.size(); ++n) {
        ReadInterrupt(n);
        ReadEventRegisters(n, 1);
        sleepMs(100);
        for (const Write& write : setUp)
            nodes[n]->WriteRegister(write.reg, write.value);
        sleepMs(100);
    }
    // Comes after the registers are written and also starts the interval that Process() measures.
    RestartDetection();
    return true;
}

bool Tps23880::CheckFirmware()
{
    // With no nodes there is nothing to compare, and true lets Initialize() go on without a
    // download.
    if (nodes.empty()) {
        revisionRead_ = true;
        return true;
    }
    std::optional<uint8_t> revision = nodes.front()->ReadRegisterChecked(kFirmwareRevision);
    revisionRead_ = revision.has_value();
    firmwareRevision = revision.value_or(0);
    logger.logToFileDetail("Firmware Version: 0x%02x", firmwareRevision);
    // An empty optional compares unequal, so a failed read gives false too; revisionRead_ tells
    // the caller which of the two it was.
    return revision == kExpectedRevision;
}

bool Tps23880::UpdateFirmware()
{
    if (!images_.present()) {
        logger.logToFile("UpdateFirmware() - no firmware images in this build");
        return false;
    }
    bool result = true;
    for (size_t c = 0; c < chips.size(); ++c) {
        // For a chip without nodes chipFirstNode_ holds the index of the next chip's node, or one
        // past the end of the list.
        if (chips[c].nodes.empty())
            continue;
        I2cDevice& node = *nodes[chipFirstNode_[c]];
        bool written = true;
        {
            // The braces end this transaction before the revision is read back through the node
            // itself.
            I2cDevice::Transaction transaction = node.Begin();
            // Once a write has failed, written stays false and the && skips all further writes, in
            // the second image and the closing sequence as well.
            auto writeAll = [&](auto&& writes) {
                for (const Write& write : writes)
                    written = written && transaction.WriteRegister(write.reg, write.value);
            };
            auto writeImage = [&](std::span<const uint8_t> image) {
                for (uint8_t byte : image)
                    written = written && transaction.WriteRegister(kDownloadData, byte);
            };
            writeAll(kBeforeFirstImage);
            writeImage(images_.first);
            writeAll(kBeforeSecondImage);
            writeImage(images_.second);
            writeAll(kAfterImages);
            sleepMs(20);
        }
        if (!written) {
            // The device logged the failed write; the rest of that image was not sent.
            logger.logToFile("UpdateFirmware() - download to chip %d stopped at a failed write", static_cast<int>(c + 1));
            // One failed chip makes the whole result false, but the remaining chips still get
            // their download.
            result = false;
            continue;
        }
        std::optional<uint8_t> revision = node.ReadRegisterChecked(kFirmwareRevision);
        firmwareRevision = revision.value_or(0);
        result = result && revision == kExpectedRevision;
        logger.logToConsole("Updated TPS Firmware to 0x%02x", firmwareRevision);
    }
    return result;
}

double Tps23880::GetTemperature()
{
    if (nodes.empty())
        return 0.0;
    return temperatureOf(nodes.front()->ReadRegister(kTemperature));
}

bool Tps23880::UpdateMeasurements()
{
    for (const auto& port : ports)
        port->UpdateMeasurements();
    return true;
}

void Tps23880::ReadInterrupt(size_t node)
{
    uint8_t v = nodes[node]->ReadRegister(kInterrupt);
    // Kept for judgePort(), which tests the classification bit in it.
    nodeInterrupts[node] = v;
    logger.logToConsoleDetail("Node %d Interrupt: 0x%02x | %1u%1u%1u%1u%1u%1u%1u%1u", static_cast<int>(node), v,
                              testBit(v, 7), testBit(v, 6), testBit(v, 5), testBit(v, 4), testBit(v, 3), testBit(v, 2),
                              testBit(v, 1), testBit(v, 0));
}

void Tps23880::ReadEventRegisters(size_t node, uint8_t base)
{
    NodeEvents& events = nodeEvents[node];
    // With base 1 the registers are 3, 5, 7, 9 and 11. The first four are split into low and high
    // nibbles, so bytes[3], which Process() uses, is the high nibble of register 5; the fifth is
    // kept whole in bytes[8].
    for (size_t i = 0; i < 5; ++i) {
        uint8_t value = nodes[node]->ReadRegister(static_cast<uint8_t>(base + 2 + 2 * i));
        if (i < 4) {
            events.bytes[2 * i] = value & 0x0F;
            events.bytes[2 * i + 1] = value >> 4;
        } else {
            events.bytes[8] = value;
        }
    }
}

void Tps23880::RestartDetection()
{
    for (auto& node : nodes) {
        std::optional<uint8_t> status = node->ReadRegisterChecked(kPowerStatus);
        if (!status)
            continue;   // unknown power-good bits: restarting could drop powered channels
        // The upper four bits are set for channels with good power, so inverting them marks the
        // idle ones. Status 0x35 gives idle 0xC and writes 0xCC, which leaves channels 0 and 1
        // alone.
        uint8_t idle = static_cast<uint8_t>(~*status >> 4) & 0x0F;
        node->WriteRegister(kRestart, static_cast<uint8_t>(idle | idle << 4));
        logger.logToConsoleDetail("Restarted Detection at Node");
    }
    // The elapsed time since zero serves as the time stamp. It is taken even if a node was
    // skipped, which then waits for the next interval.
    lastDetectionRestart = getElapsedMs(0);
}

// Powers a port if its limit, the temperature and the budget allow it, and switches lower-priority
// ports off where they must make room. Ports are only marked during the search, so a request that
// cannot be met switches nothing.
bool Tps23880::RequestPower(size_t index)
{
    PoePort& requester = *ports[index];
    uint16_t needed = poeClassPowerOf(requester.requestedClass);
    double systemTemp = systemTemperature().value_or(0.0);
    if (!powerUpAllowed || needed > requester.powerLimit || systemTemp > requester.reenableTemperature)
        return false;
    UpdateUsedPower();
    if (usedPower + needed > powerBudget) {
        // Release lower-priority ports, each search going on from the port found last.
        int released = 0;
        size_t position = 0;
        // With a budget of 60, 50 used and 30 needed, at least 20 W must come back. Ports of 15 W
        // take two marks: 80 - 15 = 65 is still too much, 80 - 30 = 50 fits.
        while (usedPower + needed - released > powerBudget) {
            if (!FindLowerPriorityPort(position, requester.priority)) {
                // Marks left standing would switch these ports off at the next granted request.
                for (const auto& port : ports)
                    port->markedForRelease = 0;
                return false;
            }
            PoePort& marked = *ports[position];
            marked.markedForRelease = 1;
            released += poeClassPowerOf(marked.requestedClass);
            logger.logToFile("Port %d marked for deactivation. Released power: %3d W | Total Used: %3d W",
                             static_cast<int>(position), released, usedPower - released);
        }
    }
    // The marked ports go off before the requester comes on, so that both loads are not drawn
    // together. The 5 ms pause follows every port, marked or not.
    for (const auto& port : ports) {
        if (port->markedForRelease)
            port->SetPower(false);
        sleepMs(5);
    }
    requester.SetPower(true);
    return true;
}

void Tps23880::stepDownOvercurrent(size_t node, const PoePort& port)
{
    // The first port's field is in bits 0 to 2, the second's in bits 4 to 6.
    unsigned shift = port.firstChannel == 0 ? 0 : 4;
    // Read and write-back share one transaction, because the register also holds the other port's
    // field and a stale copy would overwrite it.
    I2cDevice::Transaction transaction = nodes[node]->Begin();
    std::optional<uint8_t> fields = transaction.ReadRegisterChecked(kPortPowerFields);
    if (!fields) {
        logger.logToFile("Process() - register 0x29 unreadable, port limits of node %d left", static_cast<int>(node));
        return;
    }
    uint8_t field = (*fields >> shift) & 0x07;
    // Changes three bits only: 0xDD with shift 4 holds field 5, which steps to 4 and gives 0xCD.
    uint8_t value = static_cast<uint8_t>((*fields & ~(0x07u << shift)) | stepDown(field) << shift);
    transaction.WriteRegister(kPortPowerFields, value);
}

// Settles one port's status and power by tests in a fixed order, where the first that applies ends
// the turn: disabled, guard restart, not classified, unusable class, already powered or too hot.
// Only a port that passes them all asks for power. classified belongs to a single channel, so a
// port can come through here once with false and once with true in the same turn.
void Tps23880::judgePort(size_t node, size_t index, bool classified)
{
    PoePort& port = *ports[index];
    if (!port.enabled) {
        // The flag makes the switch-off happen once, at the change to disabled, and not on every
        // turn.
        if (switchedOnPorts[index]) {
            switchedOnPorts[index] = 0;
            port.SetPower(false);
        }
        port.status = kStatusDisabled;
        return;
    }
    // The guard is holding the power off; going on would switch the port back on before its off
    // time is over.
    if (port.guard->GetState() == kGuardDeviceRebooting) {
        port.status = kStatusGuardRestart;
        return;
    }
    if (!switchedOnPorts[index]) {
        switchedOnPorts[index] = 1;
        port.SetPower(true);
    }
    // This bit speaks for the whole node, while classified tells whether this one channel is
    // meant.
    if (!testBit(nodeInterrupts[node], kClassificationInterrupt)) {
        port.status = kStatusDetecting;
        return;
    }
    if (!classified)
        return;
    uint32_t requested = port.requestedClass;
    if (requested == kClassUnknown || requested == kClassOvercurrent || requested == kClassMismatch) {
        logger.logToConsole("Port %d inactive", static_cast<int>(index));
        if (requested == kClassOvercurrent) {
            port.status = kStatusOvercurrent;
            stepDownOvercurrent(node, port);
        } else {
            port.status = requested == kClassUnknown ? kStatusUnknown : kStatusDetecting;
        }
        return;
    }
    // Writes the whole register, so the fields of both ports on the node go back to 5.
    if (requested == kClassFourPlusType1)
        nodes[node]->WriteRegister(kPortPowerFields, kPortPowerFieldsDefault);
    // The guard is asked again because its own thread may have begun a restart since the first
    // test.
    if (port.IsPowered() || port.guard->GetState() == kGuardDeviceRebooting || chipTemperature >= critical)
        return;
    port.status = kStatusPowering;
    if (RequestPower(index)) {
        port.status = kStatusPowered;
        logger.logToFileDetail("PWREN | %2d | %20s", port.physicalPort, poeClassText(requested));
    } else {
        port.status = kStatusPowerDenied;
        logger.logToFileDetail("PWFAIL | %2d | %20s | %3d W", port.physicalPort, poeClassText(requested), usedPower);
    }
}

bool Tps23880::Process()
{
    ControlTemperature();
    // While powerUpAllowed is false no node is read or judged, but the detection restart below
    // still takes place.
    for (size_t n = 0; n < nodes.size() && powerUpAllowed; ++n) {
        ReadInterrupt(n);
        ReadEventRegisters(n, 1);
        uint8_t classified = nodeEvents[n].bytes[3];
        // Channels 0 and 1 lead to the node's first port, 2 and 3 to its second. The count keeps a
        // node with one port from reaching into the ports of the next.
        for (unsigned ch = 0; ch < 4; ++ch) {
            // Each port is judged once per channel, with that channel's classification bit.
            if (ch / 2 < nodePorts_[n].count)
                judgePort(n, nodePorts_[n].first + ch / 2, testBit(classified, static_cast<int>(ch)));
        }
    }
    if (getElapsedMs(lastDetectionRestart) > kDetectionRestartMs)
        RestartDetection();
    return true;
}

} // namespace poe
