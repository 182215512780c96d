// The ledConfig object's operations: a strict decode of its three integers and their encode.
#include "LedConfig.h"

#include "ApplicationState.h"
#include "EventLog.h"

// Moves the identify request between JSON and state.led. setLedConfig hands the body to the
// decode, which stores all three integers or none, and encodeLedConfig builds a new object from
// the stored values. Nothing is loaded or saved, so the startup, get and free operations just
// return 0.
int startupLedConfig(ApplicationState&, int) { return 0; }

int setLedConfig(json_t* value, ApplicationState& state, int)
{
    return decodeLedConfig(state, value) == 0 ? 0 : -1;
}

int getLedConfig(ApplicationState&, int) { return 0; }

int decodeLedConfig(ApplicationState& state, json_t* value)
{
    json_int_t ledState = 0, ledTime = 0, ledMode = 0;
    json_error_t error;
    // The "I" format reads 64-bit integers, so a value such as 99999999999 arrives whole and fails
    // the range check instead of being cut to 32 bits. JSON_STRICT refuses additional keys.
    if (value == nullptr
        || json_unpack_ex(value, &error, JSON_STRICT, "{s:I,s:I,s:I}", "ledState", &ledState, "ledTime", &ledTime,
                          "ledMode", &ledMode)
               != 0
        || ledState < INT32_MIN || ledState > INT32_MAX || ledTime < INT32_MIN || ledTime > INT32_MAX
        || ledMode < INT32_MIN || ledMode > INT32_MAX) {
        writeEventLog(3, kLogPrivate, 26031, "Error unpacking JSON!", "decodeLedConfig()");
        return -1;
    }
    // Reached only when all three values have passed, so a refused body cannot leave a
    // half-changed request.
    state.led.ledState = static_cast<int>(ledState);
    state.led.ledTime = static_cast<int>(ledTime);
    state.led.ledMode = static_cast<int>(ledMode);
    return 0;
}

json_t* encodeLedConfig(ApplicationState& state, int)
{
    json_t* value = json_pack("{s:i,s:i,s:i}", "ledState", state.led.ledState, "ledTime", state.led.ledTime,
                              "ledMode", state.led.ledMode);
    if (value == nullptr)
        writeEventLog(3, kLogPrivate, 26029, "Error packing data to JSON!", "encodeLedConfig()");
    return value;
}

int freeLedConfig(ApplicationState&) { return 0; }
