// Second-generation SNMP objects: communities and SNMPv3 users. A user's pass phrases are
// configuration: they reach the agent's persistent file and replies, never a log line.
#include "SnmpGlobalConfig.h"

#include "ApplicationState.h"
#include "EventLog.h"
#include "SnmpListeners.h"

#include <cstring>

namespace {

// Decodes, encodes and loads the global switches and the list of communities and users, both kept
// in state.snmp.settings. Sets go through setSnmpObject with a decoder from here and
// configureSnmpV1toV3Protocol; the public decode functions apply the same decoders directly to the
// state. A list element first passes decodeListener, and if its version is not 0, also
// decodeUserSecurity, which decides what its security level needs. The document of each object is
// loaded and freed separately.
constexpr const char* kElementReference = "decodeSnmpListenerConfig";
// Counted in bytes by strlen: a key of seven is refused, one of eight passes.
constexpr size_t kMinKeyLength = 8;

int decodeGlobal(SnmpSettings& settings, json_t* value)
{
    int v1v2c = 0;
    int v3 = 0;
    int maxIndex = 0;
    if (json_unpack(value, "{s:b, s:b, s:i}", "snmpV1V2c", &v1v2c, "snmpV3", &v3, "snmpMaxIndex", &maxIndex) != 0) {
        writeEventLog(3, kLogPrivate, 23031, "Error unpacking JSON!", "decodeSnmpGlobalConfig()");
        return -1;
    }
    settings.snmpV1V2c = v1v2c != 0;
    settings.snmpV3 = v3 != 0;
    // The JSON key is snmpMaxIndex, as in the first generation, but the value has its own field,
    // so the two lists' indexes do not overwrite each other.
    settings.userMaxIndex = maxIndex;
    return 0;
}

int refuse(int code, const char* key)
{
    // Goes out with kLogReplyHeader and a key as its text, unlike the private unpacking events.
    // The fixed -1 lets a check refuse and return in one statement.
    writeEventLog(3, kLogReplyHeader, code, key, kElementReference);
    return -1;
}

bool isOneOf(const char* text, const char* a, const char* b)
{
    return std::strcmp(text, a) == 0 || std::strcmp(text, b) == 0;
}

// The security level's checks, in their order, and what the level keeps.
int decodeUserSecurity(SnmpListener& entry, const char* secLevel, const char* authProtocol, const char* privProtocol,
                       const char* authKey, const char* privKey)
{
    // All checks come before the first store, so a refusal leaves the security fields of entry as
    // they were. Lengths are checked before protocols: a short authKey with a wrong authProtocol
    // gives 23261, not 23263. For authNoPriv, the privacy key and protocol are neither checked
    // here nor stored, so entry keeps the ones it had; noAuthNoPriv stores only the level. Names
    // must match exactly, including case.
    bool authPriv = std::strcmp(secLevel, "authPriv") == 0;
    bool authNoPriv = std::strcmp(secLevel, "authNoPriv") == 0;
    if (!authPriv && !authNoPriv && std::strcmp(secLevel, "noAuthNoPriv") != 0)
        return refuse(23260, "KEY_ERROR_WRONG_SECLEVEL");
    if (authPriv || authNoPriv) {
        if (std::strlen(authKey) < kMinKeyLength)
            return refuse(23261, "KEY_ERROR_AUTHKEY_TO_SHORT");
        if (authPriv && std::strlen(privKey) < kMinKeyLength)
            return refuse(23262, "KEY_ERROR_PRIVKEY_TO_SHORT");
        if (!isOneOf(authProtocol, "MD5", "SHA"))
            return refuse(23263, "KEY_ERROR_WRONG_AUTHPROTOCOL");
        if (authPriv && !isOneOf(privProtocol, "AES", "DES"))
            return refuse(23264, "KEY_ERROR_WRONG_PRIVPROTOCOL");
        entry.authProtocol = snmpTextKept(authProtocol);
        entry.authKey = snmpTextKept(authKey);
    }
    if (authPriv) {
        entry.privProtocol = snmpTextKept(privProtocol);
        entry.privKey = snmpTextKept(privKey);
    }
    entry.secLevel = snmpTextKept(secLevel);
    return 0;
}

int decodeListener(json_t* element, SnmpListener& entry)
{
    const char* username = nullptr;
    int readAccess = 0;
    int readWriteAccess = 0;
    int entryActivated = 0;
    // "s?s" leaves its target untouched when the key is missing, so these must start as empty
    // texts and not as null. A user without "secLevel" therefore ends in refusal 23260.
    const char* texts[5] = {"", "", "", "", ""};  // secLevel, authProtocol, privProtocol, authKey, privKey
    if (json_unpack(element, "{s:i, s:s, s:i, s:b, s:b, s:b, s?s, s?s, s?s, s?s, s?s}", "listenerNumber",
                    &entry.listenerNumber, "username", &username, "version", &entry.version, "readAccess", &readAccess,
                    "readWriteAccess", &readWriteAccess, "entryActivated", &entryActivated, "secLevel", &texts[0],
                    "authProtocol", &texts[1], "privProtocol", &texts[2], "authKey", &texts[3], "privKey", &texts[4])
            != 0
        || !snmpTextAllowed(username)) {
        writeEventLog(3, kLogPrivate, 23031, "Error unpacking JSON!", "decodeSnmpListenerConfig()");
        return -1;
    }
    entry.username = snmpTextKept(username);
    entry.readAccess = readAccess != 0;
    entry.readWriteAccess = readWriteAccess != 0;
    entry.entryActivated = entryActivated != 0;
    // Version 0 needs no security level: the five texts are neither checked nor stored.
    if (entry.version == 0)
        return 0;
    // A user's texts become words of the agent's files: the ones its level uses must be words.
    for (const char* text : texts) {
        // Runs before the level is looked at, so a forbidden character in privKey refuses even a
        // noAuthNoPriv user. Empty texts pass, since they stand for missing keys.
        if (*text != '\0' && !snmpTextAllowed(text)) {
            writeEventLog(3, kLogPrivate, 23031, "Error unpacking JSON!", "decodeSnmpListenerConfig()");
            return -1;
        }
    }
    return decodeUserSecurity(entry, texts[0], texts[1], texts[2], texts[3], texts[4]);
}

json_t* packListener(const SnmpListener& l)
{
    // Writes all five security texts, also empty ones; decodeListener treats an empty text like a
    // missing key, so the form can be read back.
    return json_pack("{s:i, s:s, s:i, s:b, s:b, s:b, s:s, s:s, s:s, s:s, s:s}", "listenerNumber", l.listenerNumber,
                     "username", l.username.c_str(), "version", l.version, "readAccess", l.readAccess,
                     "readWriteAccess", l.readWriteAccess, "entryActivated", l.entryActivated, "secLevel",
                     l.secLevel.c_str(), "authProtocol", l.authProtocol.c_str(), "privProtocol", l.privProtocol.c_str(),
                     "authKey", l.authKey.c_str(), "privKey", l.privKey.c_str());
}

int decodeList(SnmpSettings& settings, json_t* value)
{
    // Takes userMaxIndex from the same settings, so a changed global object affects only lists
    // decoded after it.
    return decodeListenerArray(value, settings.users, settings.userMaxIndex, "decodeSnmpListenerConfig()",
                               decodeListener);
}

// Names the users list and its index for the shared removal routine, together with the configure
// function of this generation.
constexpr SnmpListGeneration kGeneration = {&SnmpSettings::users, &SnmpSettings::userMaxIndex,
                                            configureSnmpV1toV3Protocol, "getSnmpListenerConfig",
                                            "removeSnmpListenerConfig"};

} // namespace

int startupSnmpGlobalConfig(ApplicationState& state, int row)
{
    return startupSnmpObject(state, row, &SnmpData::globalDocument);
}

int setSnmpGlobalConfig(json_t* value, ApplicationState& state, int row)
{
    return setSnmpObject(value, state, row, decodeGlobal, configureSnmpV1toV3Protocol, "configureSnmpV1toV3Protocol()");
}

int getSnmpGlobalConfig(ApplicationState& state, int row)
{
    return loadSnmpObject(state, row, &SnmpData::globalDocument);
}

int decodeSnmpGlobalConfig(ApplicationState& state, json_t* value)
{
    return decodeGlobal(state.snmp.settings, value);
}

json_t* encodeSnmpGlobalConfig(ApplicationState& state, int)
{
    const SnmpSettings& s = state.snmp.settings;
    json_t* value = json_pack("{s:b, s:b, s:i}", "snmpV1V2c", s.snmpV1V2c, "snmpV3", s.snmpV3, "snmpMaxIndex",
                              s.userMaxIndex);
    if (!value)
        writeEventLog(3, kLogPrivate, 23029, "Error packing data to JSON!", "encodeSnmpGlobalConfig()");
    return value;
}

int freeSnmpGlobalConfig(ApplicationState& state)
{
    // The switches and userMaxIndex stay in the settings; only the loaded document goes.
    state.snmp.globalDocument.reset();
    return 0;
}

int startupSnmpListenerConfig(ApplicationState& state, int row)
{
    return startupSnmpObject(state, row, &SnmpData::listenerConfigDocument);
}

int setSnmpListenerConfig(json_t* value, ApplicationState& state, int row)
{
    return setSnmpObject(value, state, row, decodeList, configureSnmpV1toV3Protocol, "configureSnmpV1toV3Protocol()");
}

int getSnmpListenerConfig(ApplicationState& state, int row)
{
    return loadSnmpObject(state, row, &SnmpData::listenerConfigDocument);
}

int decodeSnmpListenerConfig(ApplicationState& state, json_t* value)
{
    return decodeList(state.snmp.settings, value);
}

json_t* encodeSnmpV1toV3Object(ApplicationState& state, int)
{
    return encodeListenerArray(state.snmp.settings.users, packListener, "encodeSnmpV1toV3Object()");
}

int freeSnmpListenerConfig(ApplicationState& state)
{
    state.snmp.listenerConfigDocument.reset();
    // The decoded users go with their document, so an encode needs a new decode first.
    state.snmp.settings.users.clear();
    return 0;
}

json_t* removeSnmpListenerConfig(json_t* value, ApplicationState& state)
{
    return removeSnmpListenerNumbers(value, state, kGeneration);
}
