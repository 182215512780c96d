// The switch device object and the static address-table entries. The chip is reached only
// through the two driver libraries; every change is logged privately.
#include "SwitchDevice.h"

#include "EventLog.h"
#include "tvSwitch/deviceInfo.h"
#include "msdDrv.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The one device object of the process, zero until the driver start fills it. Calls of the DSDT
// library take this object, those of the UMSD library take the device number instead.
QdDev device{};

std::string macText(const uint8_t* a)
{
    // The longest text is six times two digits plus five colons, 17 characters. Leading zeros are
    // dropped, so a byte 0x0a appears as "a" in the events.
    char text[40];
    std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

} // namespace

QdDev& switchDevice()
{
    return device;
}

uint8_t switchDeviceNumber()
{
    return static_cast<uint8_t>(deviceInfo.multiChipDeviceAddress);
}

// Looks for the address, removes an old entry if that is allowed, adds the new one and looks
// again. Only an entry found by the second lookup counts as success, not the add call alone.
int writeMacToFdb(const uint8_t* address, uint32_t portVector, int prioritySelector, int replace, int entryState)
{
    uint8_t devNum = switchDeviceNumber();
    MsdAtuEntry entry{};
    std::memcpy(entry.macAddr, address, 6);
    entry.portVec = portVector;
    entry.fid = 0;
    // A selector of 6, as baseMacInFdb passes, gives priority 5; a selector of 8 gives 7.
    entry.macQPri = static_cast<uint8_t>(prioritySelector < 8 ? 5 : 7);
    entry.macFPri = entry.macQPri;
    entry.entryState = static_cast<uint8_t>(entryState);
    std::string mac = macText(address);
    char message[160];
    MsdAtuEntry existing{};
    int found = 0;
    if (msdFdbMacEntryFind(devNum, address, 0, &existing, &found) == 0 && found) {
        if (!replace) {
            std::snprintf(message, sizeof message, "MAC-Eintrag %s schon vorhanden!", mac.c_str());
            writeEventLog(5, kLogPrivate, 2205, message, "writeMacToFdb()");
            return -1;
        }
        msdFdbMacEntryDelete(devNum, address, 0);
    }
    // Cleared so that the answer of the first lookup can't pass for that of the second.
    found = 0;
    if (msdFdbMacEntryAdd(devNum, &entry) == 0 && msdFdbMacEntryFind(devNum, address, 0, &existing, &found) == 0
        && found) {
        std::snprintf(message, sizeof message, "MAC-Eintrag %s pV %x DBNum %i okay! Prio:%x State:0x%x", mac.c_str(),
                      portVector, 0, entry.macQPri, entryState);
        writeEventLog(5, kLogPrivate, 2205, message, "writeMacToFdb()");
        return 0;
    }
    std::snprintf(message, sizeof message, "MAC-Eintrag %s pV %x error! Prio:%x State:0x%x", mac.c_str(), portVector,
                  entry.macQPri, entryState);
    writeEventLog(5, kLogPrivate, 2205, message, "writeMacToFdb()");
    return -1;
}

// Fails when the delete call reports an error or when a lookup afterwards still finds the address.
int deleteMacFromFdb(const uint8_t* address)
{
    std::string mac = macText(address);
    GtAtuEntry lookup{};
    std::memcpy(lookup.macAddr, address, 6);
    int found = 0;
    bool failed = gfdbDelMacEntry(&device, address) != 0
                  || (gfdbFindAtuMacEntry(&device, &lookup, &found) == 0 && found);
    writeEventLog(5, kLogPrivate, 2205, "MAC-Eintrag " + mac + (failed ? " nicht gelöscht!" : " gelöscht!"),
                  "deleteMacFromFdb()");
    return failed ? -1 : 0;
}

int baseMacInFdb(int entryState, int add)
{
    uint8_t address[6];
    // The array is not initialised, so all six bytes must have been read before it is used; a
    // shorter or unreadable text ends here with event 2167.
    if (std::sscanf(deviceInfo.eepromData.macAddress, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &address[0], &address[1],
                    &address[2], &address[3], &address[4], &address[5])
        < 6) {
        writeEventLog(3, kLogPrivate, 2167, "Error determining MAC", "baseMacInFdb()");
        return -1;
    }
    if (!add)
        return deleteMacFromFdb(address);
    // The port vector has one bit per port: CPU port 9 would give 0x200. Replace is 1, so a
    // repeated call renews the entry instead of being refused.
    return writeMacToFdb(address, 1u << deviceInfo.cpuPort, 6, 1, entryState);
}
