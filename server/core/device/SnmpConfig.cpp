// First-generation SNMP objects: communities with read or read-write access.
#include "SnmpConfig.h"

#include "ApplicationState.h"
#include "EventLog.h"
#include "SnmpListeners.h"

namespace {

// Decodes, encodes and loads two objects that share state.snmp.settings: the global numbers and
// the community list. The set functions hand a decoder and configureSnmpProtocol to setSnmpObject,
// while the public decode functions run the same decoder directly on the state's settings. Each
// object has its own document in state.snmp, which start-up, get and free name separately.
// Removing listeners goes through kGeneration, which tells the shared routine which list and index
// to use.
int decodeGlobal(SnmpSettings& settings, json_t* value)
{
    int version = 0;
    int maxIndex = 0;
    if (json_unpack(value, "{s:i, s:i}", "snmpVersion", &version, "snmpMaxIndex", &maxIndex) != 0) {
        writeEventLog(3, kLogPrivate, 23031, "Error unpacking JSON!", "decodeSnmpConfig()");
        return -1;
    }
    settings.snmpVersion = version;
    settings.snmpMaxIndex = maxIndex;
    return 0;
}

int decodeListener(json_t* element, SnmpListener& entry)
{
    constexpr const char* reference = "decodeSnmpListeners()";
    const char* community = nullptr;
    int readAccess = 0;
    int readWriteAccess = 0;
    int entryActivated = 0;
    // The flags must be JSON booleans; a 0 or 1 is refused. Further keys are ignored. The text
    // check comes second because community is set only after a successful unpack. The number goes
    // straight into entry, so entry is not usable after -1.
    if (json_unpack(element, "{s:i, s:s, s:b, s:b, s:b}", "listenerNumber", &entry.listenerNumber, "password",
                    &community, "readAccess", &readAccess, "readWriteAccess", &readWriteAccess, "entryActivated",
                    &entryActivated)
            != 0
        || !snmpTextAllowed(community)) {
        writeEventLog(3, kLogPrivate, 23031, "Error unpacking JSON!", reference);
        return -1;
    }
    // The community travels as "password" in JSON but is kept in username; packListener maps it
    // back.
    entry.username = snmpTextKept(community);
    entry.readAccess = readAccess != 0;
    entry.readWriteAccess = readWriteAccess != 0;
    entry.entryActivated = entryActivated != 0;
    return 0;
}

json_t* packListener(const SnmpListener& l)
{
    return json_pack("{s:i, s:s, s:b, s:b, s:b}", "listenerNumber", l.listenerNumber, "password", l.username.c_str(),
                     "readAccess", l.readAccess, "readWriteAccess", l.readWriteAccess, "entryActivated",
                     l.entryActivated);
}

int decodeList(SnmpSettings& settings, json_t* value)
{
    // Uses the snmpMaxIndex held in the same settings, so a new one counts only for lists decoded
    // after snmpConfig.
    return decodeListenerArray(value, settings.listeners, settings.snmpMaxIndex, "decodeSnmpListeners()", decodeListener);
}

// Pointers to members let one removal routine work on either generation's list and index.
constexpr SnmpListGeneration kGeneration = {&SnmpSettings::listeners, &SnmpSettings::snmpMaxIndex,
                                            configureSnmpProtocol, "getSnmpListeners", "removeSnmpListeners"};

} // namespace

int startupSnmpConfig(ApplicationState& state, int row)
{
    return startupSnmpObject(state, row, &SnmpData::configDocument);
}

int setSnmpConfig(json_t* value, ApplicationState& state, int row)
{
    // decodeGlobal takes the settings instead of the state, so its caller chooses the record that
    // is filled.
    return setSnmpObject(value, state, row, decodeGlobal, configureSnmpProtocol, "configureSnmpProtocol()");
}

int getSnmpConfig(ApplicationState& state, int row)
{
    return loadSnmpObject(state, row, &SnmpData::configDocument);
}

int decodeSnmpConfig(ApplicationState& state, json_t* value)
{
    return decodeGlobal(state.snmp.settings, value);
}

json_t* encodeSnmpConfig(ApplicationState& state, int)
{
    const SnmpSettings& s = state.snmp.settings;
    json_t* value = json_pack("{s:i, s:i}", "snmpVersion", s.snmpVersion, "snmpMaxIndex", s.snmpMaxIndex);
    if (!value)
        writeEventLog(3, kLogPrivate, 23029, "Error packing data to JSON!", "encodeSnmpConfig()");
    // The caller owns the new reference; null means the packing failed and was logged.
    return value;
}

int freeSnmpConfig(ApplicationState& state)
{
    state.snmp.configDocument.reset();
    return 0;
}

int startupSnmpListeners(ApplicationState& state, int row)
{
    return startupSnmpObject(state, row, &SnmpData::listenersDocument);
}

int setSnmpListeners(json_t* value, ApplicationState& state, int row)
{
    return setSnmpObject(value, state, row, decodeList, configureSnmpProtocol, "configureSnmpProtocol()");
}

int getSnmpListeners(ApplicationState& state, int row)
{
    return loadSnmpObject(state, row, &SnmpData::listenersDocument);
}

int decodeSnmpListeners(ApplicationState& state, json_t* value)
{
    return decodeList(state.snmp.settings, value);
}

json_t* encodeSnmpObject(ApplicationState& state, int)
{
    return encodeListenerArray(state.snmp.settings.listeners, packListener, "encodeSnmpObject()");
}

int freeSnmpListeners(ApplicationState& state)
{
    state.snmp.listenersDocument.reset();
    // Unlike freeSnmpConfig, this also empties the decoded list, so the listeners must be decoded
    // again before an encode can give them.
    state.snmp.settings.listeners.clear();
    return 0;
}

json_t* removeSnmpListeners(json_t* value, ApplicationState& state)
{
    return removeSnmpListenerNumbers(value, state, kGeneration);
}
