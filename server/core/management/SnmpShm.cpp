// The SNMP segment "/zulSnmpInterface": device strings, IP texts and the agent extension's
// reset requests. Both sides hold the device-part mutex for every access; the server never
// holds it while a reset runs.
#include "SnmpShm.h"

#include "ApplicationState.h"
#include "ManagementActions.h"

#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/layouts/SnmpSegment.h"
#include "tvSwitch/profinetInfo.h"
#include "tvSwitch/sharedMemory.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

constexpr uint32_t kResetShielding = 0x1;
constexpr uint32_t kResetCounters = 0x2;
// The server's texts are copied with at most this many characters.
constexpr size_t kTextCopy = 51;

// Not owned: whoever installs a record keeps it alive until another one or nullptr is installed.
SnmpInterface* installed = nullptr;

// Clearing the field first removes the tail of a longer earlier text and supplies the terminator.
// A 60-character text keeps 19 characters in a 20-byte field and 51 in a 64-byte one. The text
// must not be null.
template <size_t N> void copyText(char (&field)[N], const char* text)
{
    std::memset(field, 0, N);
    size_t length = std::min({strnlen(text, kTextCopy), N - 1, kTextCopy});
    std::memcpy(field, text, length);
}

using SnmpWord = int32_t SnmpInterface::*;

// The word of number 1 or 2 of a pair, or none.
SnmpWord pairWord(int number, SnmpWord first, SnmpWord second)
{
    return number == 1 ? first : number == 2 ? second : nullptr;
}

// The whole list is stored under one lock, so a reader holding the mutex sees values of the same
// reading. Without a record, or when the lock is not obtained, the values are dropped without a
// report. The lock is taken here, so callers must not hold it already.
void storeWords(std::initializer_list<std::pair<SnmpWord, int>> words)
{
    SnmpInterface* record = snmpRecord();
    if (!record)
        return;
    tvswitch::SharedMutexGuard lock(&record->deviceMutex);
    if (!lock.locked())
        return;
    // pairWord returns a null member pointer for a number such as 3; testing it here lets the
    // callers pass that on unchecked.
    for (const auto& [word, value] : words)
        if (word)
            record->*word = value;
}

} // namespace

SnmpInterface* snmpRecord()
{
    // Looked up on each call, so a segment mapped later is picked up by itself. While it is null,
    // the writers and the reset service return without doing anything.
    return installed ? installed : static_cast<SnmpInterface*>(snmpManagementShm);
}

void useSnmpRecord(SnmpInterface* record)
{
    installed = record;
}

void writeSnmpDeviceInfo()
{
    SnmpInterface* record = snmpRecord();
    if (!record)
        return;
    // The identity is fetched before the lock is taken, which keeps that call out of the time the
    // agent may have to wait.
    ProfinetInfoStruct identity{};
    getProfinetInfoStruct(&identity);
    tvswitch::SharedMutexGuard lock(&record->deviceMutex);
    if (!lock.locked())
        return;
    // Exactly four characters, unterminated when the type is longer.
    std::memset(record->deviceType, 0, sizeof record->deviceType);
    std::memcpy(record->deviceType, identity.defaultDeviceType,
                strnlen(identity.defaultDeviceType, sizeof record->deviceType));
    copyText(record->serialNumber, deviceInfo.eepromData.serialNumber);
    copyText(record->hardwareVersion, deviceInfo.hardwareVersion);
    copyText(record->softwareVersion, deviceInfo.softwareVersion);
    record->numberOfExternalPorts = deviceInfo.numberOfExternalPorts;
}

void writeSnmpIpSettings(const std::string& address, const std::string& netmask, const std::string& gateway)
{
    SnmpInterface* record = snmpRecord();
    if (!record)
        return;
    tvswitch::SharedMutexGuard lock(&record->deviceMutex);
    if (!lock.locked())
        return;
    // All three change under one lock, so the agent cannot read a new address together with the
    // old netmask or gateway.
    copyText(record->ipAddress, address.c_str());
    copyText(record->netmask, netmask.c_str());
    copyText(record->gateway, gateway.c_str());
}

void writeSnmpTemperature(int degrees)
{
    storeWords({{&SnmpInterface::temperature, degrees}});
}

void writeSnmpSupplyState(int supply, int present)
{
    storeWords({{pairWord(supply, &SnmpInterface::supply1Present, &SnmpInterface::supply2Present), present}});
}

void writeSnmpSupplyVoltage(int supply, int millivolts)
{
    storeWords({{pairWord(supply, &SnmpInterface::supply1Voltage, &SnmpInterface::supply2Voltage), millivolts}});
}

void writeSnmpRelayState(int relay, int lineValue)
{
    storeWords({{pairWord(relay, &SnmpInterface::relay1, &SnmpInterface::relay2), lineValue}});
}

void writeSnmpDoorContact(int open)
{
    storeWords({{&SnmpInterface::doorContact, open}});
}

void writeSnmpShieldingCurrent(int rms, int rmsMaximum, int peak, int peakMaximum)
{
    // Current values and maxima go in as one list, so a reader under the mutex does not see a new
    // peak beside an older maximum.
    storeWords({{&SnmpInterface::shieldingRms, rms},
                {&SnmpInterface::shieldingRmsMax, rmsMaximum},
                {&SnmpInterface::shieldingPeak, peak},
                {&SnmpInterface::shieldingPeakMax, peakMaximum}});
}

void serveSnmpResetRequests(ApplicationState& state)
{
    SnmpInterface* record = snmpRecord();
    if (!record)
        return;
    uint32_t bits = 0;
    {
        // The inner block ends the lock before any reset starts. The mutex is taken again below
        // for each reset word, and a reset that calls one of the writers above needs it as well.
        tvswitch::SharedMutexGuard lock(&record->deviceMutex);
        if (!lock.locked() || record->requestBits == 0)
            return;
        // Taken whole: a bit the agent sets while a reset runs waits for the next pass.
        bits = record->requestBits;
        record->requestBits = 0;
    }
    // The two bits are served independently: a request of 3 resets the shielding values first and
    // then the counters. Other bits have been cleared with the rest and have no effect.
    if (bits & kResetShielding) {
        managementActions().resetShieldingCurrentAlarm(state);
        // The reset word is cleared after the reset has returned, so a zero there does not appear
        // before the work is done. The counter branch keeps the same order.
        tvswitch::SharedMutexGuard lock(&record->deviceMutex);
        if (lock.locked())
            record->shieldingResetWord = 0;
    }
    if (bits & kResetCounters) {
        managementActions().resetAllPortCounters(state);
        tvswitch::SharedMutexGuard lock(&record->deviceMutex);
        if (lock.locked())
            record->counterResetWord = 0;
    }
}
