// What both generations of SNMP objects share: the listener lists (add or update by number,
// remove with renumbering), the element walk of the list decodes, the text of the agent's file
// and its persistent file, the configures that write them and reload the agent, and the
// removal commands. Main thread only.
#pragma once

#include "ApplicationState.h"

#include <jansson.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Lists are refused beyond this many elements.
inline constexpr size_t kMaxSnmpListeners = 255;
// Texts are kept to this many characters.
inline constexpr size_t kSnmpTextKept = 50;

// The agent's files below the server path root.
inline constexpr const char* kSnmpFolder = "/data/etc/snmp/";
inline constexpr const char* kSnmpScratchFile = "/data/etc/snmp/snmpd.conf.bak";
inline constexpr const char* kSnmpAgentFile = "/data/etc/snmp/snmpd.conf";
inline constexpr const char* kSnmpPersistentFolder = "/data/etc/snmp/persistent/";
inline constexpr const char* kSnmpPersistentFile = "/data/etc/snmp/persistent/snmpd.conf";
inline constexpr const char* kSnmpPersistentCopy = "/data/etc/snmp/persistent/snmpd.conf.bak";

// A name, protocol or pass phrase the agent's file can carry as one word: not empty, no white
// space, no control character.
bool snmpTextAllowed(std::string_view text);
std::string snmpTextKept(const char* text);

// The entry goes over the listener with its number, else it is appended with the last number
// plus 1 (1 for an empty list), whatever number it gave; maxIndex becomes the number written.
void addOrUpdateListener(std::vector<SnmpListener>& list, SnmpListener entry, int& maxIndex);
// Removes the listener with this number and moves those above it down by one; maxIndex - 1.
// Result: false when no listener has the number.
bool removeListener(std::vector<SnmpListener>& list, long long number, int& maxIndex);

// Adds or updates every element of a JSON array, on a copy that replaces list and maxIndex only
// when all elements passed. decodeElement fills a listener from one element (0, or -1 after its
// own event). Not an array, or more than kMaxSnmpListeners elements: event 23031. Result: 0 or -1.
int decodeListenerArray(json_t* array, std::vector<SnmpListener>& list, int& maxIndex, const char* reference,
                        const std::function<int(json_t*, SnmpListener&)>& decodeElement);

// The JSON array of a list, one element packed per listener. Result: a new array, or nullptr
// (events 23029, 23034, 23035 with the reference).
json_t* encodeListenerArray(const std::vector<SnmpListener>& list, json_t* (*pack)(const SnmpListener&),
                            const char* reference);

// The agent's file line of a community, or "" when it grants nothing.
std::string communityLine(const SnmpListener& listener);
// The agent's file of the first generation: the community lines of the activated listeners.
std::string firstGenerationAgentFile(const SnmpSettings& settings);
// The second generation's lines: the agent's file, and the createUser lines for its persistent file.
struct SnmpAgentFiles {
    std::string agent;
    std::string createUsers;
};
SnmpAgentFiles secondGenerationAgentFiles(const SnmpSettings& settings);
// The persistent file without the agent's stored users (lines holding "usmUser") and without
// the createUser lines an earlier configure left.
std::string withoutStoredUsers(std::string_view persistent);

// Write the agent's file (and, second generation, its persistent file) and make the agent
// reload it with SIGHUP. A failure leaves the agent's file as it was. Result: 0 or -1 (events
// 23004, 23060; copy and reload failures are console lines only).
int configureSnmpProtocol(const SnmpSettings& settings);
int configureSnmpV1toV3Protocol(const SnmpSettings& settings);

// One generation's list object as the removal command sees it.
struct SnmpListGeneration {
    std::vector<SnmpListener> SnmpSettings::*list;
    int SnmpSettings::*maxIndex;
    int (*configure)(const SnmpSettings& settings);
    const char* getName;    // "getSnmpListeners": the row of the stored list
    const char* reference;  // "removeSnmpListeners"
};
// The removal commands: numbers is a JSON array of listener numbers, removed from the highest
// down; the agent's files and the list's file are rewritten. Result: a new empty object, or
// nullptr (empty array, unreadable element, failed configure, or a number not found:
// "KEY_SNMP_LISTENER_NOT_AVAILABLE" in the reply header).
json_t* removeSnmpListenerNumbers(json_t* numbers, ApplicationState& state, const SnmpListGeneration& generation);

// The set of every SNMP object: the stored object is loaded when none is, the request decoded
// onto a copy of the settings, the agent configured from the copy, and the copy kept only when
// both worked. Result: 0 or -1 (event 23043 with configureReference when the configure failed).
int setSnmpObject(json_t* value, ApplicationState& state, int row, int (*decode)(SnmpSettings&, json_t*),
                  int (*configure)(const SnmpSettings&), const char* configureReference);
// Startup of every SNMP object: the stored file becomes the row's document, then the row's set.
int startupSnmpObject(ApplicationState& state, int row, JsonDocument SnmpData::*document);
// Get of every SNMP object: load and decode the stored file when none is loaded. Result: 0 or -1.
int loadSnmpObject(ApplicationState& state, int row, JsonDocument SnmpData::*document);
