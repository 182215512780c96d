// The eventTrigger and eventReceiver objects: two lists with consecutive ids whose association
// lists are kept in step, their JSON forms, and the operations the commands, the event engine
// and the PROFINET bridge share. Main thread only.
#pragma once

#include <jansson.h>

#include <vector>

struct ApplicationState;
struct EventTrigger;
struct TriggerSettings;

inline constexpr int kEventTriggerRow = 20;
inline constexpr int kEventReceiverRow = 21;

// Object slots (ConfigObject contract).
int startupEventTrigger(ApplicationState& state, int row);
int startupEventReceiver(ApplicationState& state, int row);
int setEventTrigger(json_t* value, ApplicationState& state, int row);
int setEventReceiver(json_t* value, ApplicationState& state, int row);
int getEventTrigger(ApplicationState& state, int row);
int getEventReceiver(ApplicationState& state, int row);
// Elements are skipped (PROFINET-owned) or rejected by validation without failing. Result: 0 or -1.
int decodeEventTriggerConfig(ApplicationState& state, json_t* value);
int decodeEventReceiverConfig(ApplicationState& state, json_t* value);
// {"triggers": [...]} / {"receivers": [...]}, or [] when nothing is listed; nullptr on failure.
json_t* encodeEventTriggerConfig(ApplicationState& state, int form);
json_t* encodeEventReceiverConfig(ApplicationState& state, int form);
int freeEventTrigger(ApplicationState& state);
int freeEventReceiver(ApplicationState& state);

// Commands: bodies are arrays of ids. Result: a new empty object, or nullptr on failure.
json_t* removeEventTrigger(json_t* value, ApplicationState& state);
json_t* removeEventReceiver(json_t* value, ApplicationState& state);

// Stores one trigger: the record of `trigger.id`, or a new one at the end (the new id is
// written back). The settings are validated by kind; a rejected trigger keeps its id and kind,
// is marked for removal and leaves its other fields unchanged. The receiver list is taken over.
// Result: 0, or -1 when rejected (its key is in the reply header).
int writeEventTriggerID(ApplicationState& state, int& id, const TriggerSettings& settings,
                        std::vector<int>&& receivers);
// Frees the trigger and closes the gap in both sides' ids. Unknown ids change nothing.
void deleteEventTrigger(ApplicationState& state, int id);
// Every receiver lists the trigger exactly when the trigger lists the receiver.
void alignReceiversWithTrigger(ApplicationState& state, const EventTrigger& trigger);
// Appends a zeroed PROFINET alarm receiver and remembers its id. Result: the id.
int createProfinetAlarmReceiver(ApplicationState& state);
// Loads and decodes either side that has no document yet. Result: 0, or -1 if one failed.
int loadEventLists(ApplicationState& state);
// Encodes both lists and stores the trigger file, then the receiver file. Result: 0 or -1.
int storeEventLists(ApplicationState& state);
// The trigger of that id, or nullptr.
EventTrigger* findEventTrigger(ApplicationState& state, int id);
