// Event triggers and receivers. Records live in vectors in id order, so an id is always its
// index + 1; deleting one lowers the ids behind it on both sides. Triggers that belong to the
// PROFINET alarm receiver are the PROFINET daemon's: a request cannot change them.
#include "EventLists.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "EventLog.h"
#include "ProfinetTriggers.h"

#include "tvSwitch/deviceInfo.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

namespace {

// Keeps event triggers and receivers, where each record lists the ids of its partners on the other
// side. A decode reads a body element by element, stores each one under its id or appends it with
// the next one, and then aligns the lists of the other side. The encoders write each record with
// its partners nested inside. Removing a trigger only marks it, the encoders leave it out, and
// deleteEventTrigger takes it from the list; a receiver is erased at once. Both sides should be
// loaded before associations change, because an alignment only reaches records in memory.
constexpr int kHardwareWithoutProfinet = 12;
constexpr json_int_t kHighestId = 65535;

// --- Triggers ---------------------------------------------------------------------------

struct TriggerKey {
    // Exactly one of the two member pointers is set in each row. readSetting and encodeTrigger
    // test field first and use unsignedField when it is null.
    const char* key;
    int TriggerSettings::*field;            // signed fields
    unsigned TriggerSettings::*unsignedField;
};

// The 21 keys of the stored form in their order; "id" and "eventReceivers" are not settings.
constexpr std::array<TriggerKey, 19> kTriggerKeys = {{
    {"type", &TriggerSettings::kind, nullptr},
    {"portNumber", &TriggerSettings::portNumber, nullptr},
    {"portEvent", &TriggerSettings::portEvent, nullptr},
    {"temperatureLowerLimit", &TriggerSettings::temperatureLower, nullptr},
    {"temperatureUpperLimit", &TriggerSettings::temperatureUpper, nullptr},
    {"voltageNumber", &TriggerSettings::voltageNumber, nullptr},
    {"power1AlarmLevelHigh", &TriggerSettings::power1High, nullptr},
    {"power1AlarmLevelLow", &TriggerSettings::power1Low, nullptr},
    {"power2AlarmLevelHigh", &TriggerSettings::power2High, nullptr},
    {"power2AlarmLevelLow", &TriggerSettings::power2Low, nullptr},
    {"mrpEvent", &TriggerSettings::mrpEvent, nullptr},
    {"shieldingCurrentEvent", &TriggerSettings::shieldingEvent, nullptr},
    {"rmsAlarmLevel", &TriggerSettings::rmsLevel, nullptr},
    {"peakAlarmLevel", &TriggerSettings::peakLevel, nullptr},
    {"wrongNeighbourEvent", &TriggerSettings::wrongNeighbourEvent, nullptr},
    {"portLimit", &TriggerSettings::portLimit, nullptr},
    {"portQFactorLimit", &TriggerSettings::portQFactorLimit, nullptr},
    {"poeLowerLimit", nullptr, &TriggerSettings::poeLower},
    {"poeUpperLimit", nullptr, &TriggerSettings::poeUpper},
}};

// The older element forms: these keys present, other keys allowed and 0 when missing.
constexpr std::array<const char*, 8> kNineKeyForm = {"type",
                                                     "portNumber",
                                                     "portEvent",
                                                     "temperatureLowerLimit",
                                                     "temperatureUpperLimit",
                                                     "voltageNumber",
                                                     "mrpEvent",
                                                     "eventReceivers"};

bool readInt(const json_t* value, int& out)
{
    // A missing key arrives as a null pointer, which is not an integer either, so it is refused
    // here. The range check follows because JSON integers have 64 bits; out stays unchanged on a
    // refusal.
    if (!json_is_integer(value))
        return false;
    json_int_t v = json_integer_value(value);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(v);
    return true;
}

// A PoE level is unsigned: a negative one is kept as the large value it becomes, so the
// range check refuses it.
bool readUnsigned(const json_t* value, unsigned& out)
{
    if (!json_is_integer(value))
        return false;
    json_int_t v = json_integer_value(value);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<unsigned>::max())
        return false;
    // A level of -1 turns into 4294967295. It passes the unpacking and is then refused by
    // validTrigger with its own key, because it lies above 60000.
    out = static_cast<unsigned>(v);
    return true;
}

bool readSetting(const json_t* value, const TriggerKey& key, TriggerSettings& settings)
{
    return key.field ? readInt(value, settings.*key.field) : readUnsigned(value, settings.*key.unsignedField);
}

// The full form: every key an integer but the receiver list (the template has given each
// missing key its 0, and keys it lacks were never copied, so no other key can be present).
bool unpackFullForm(const json_t* element, int& id, TriggerSettings& settings, json_t*& receivers)
{
    if (!readInt(json_object_get(element, "id"), id))
        return false;
    // A failure part of the way leaves settings partly filled, which is why unpackOlderForm starts
    // from a fresh object.
    for (const TriggerKey& key : kTriggerKeys)
        if (!readSetting(json_object_get(element, key.key), key, settings))
            return false;
    // The list is only borrowed from element, so the caller has to keep element alive until the
    // list has been decoded.
    receivers = json_object_get(element, "eventReceivers");
    return receivers != nullptr;
}

bool unpackOlderForm(const json_t* element, bool withNeighbour, int& id, TriggerSettings& settings,
                     json_t*& receivers)
{
    if (!readInt(json_object_get(element, "id"), id))
        return false;
    // Keys outside the older form keep the default values, whatever the element holds for them. An
    // element with a text under "rmsAlarmLevel" fails the full form but can pass here.
    settings = TriggerSettings{};
    for (const TriggerKey& key : kTriggerKeys) {
        bool inForm = std::find_if(kNineKeyForm.begin(), kNineKeyForm.end(), [&](const char* k) {
                          return std::string_view(k) == key.key;
                      }) != kNineKeyForm.end()
                      || (withNeighbour && std::string_view(key.key) == "wrongNeighbourEvent");
        if (inForm && !readSetting(json_object_get(element, key.key), key, settings))
            return false;
    }
    receivers = json_object_get(element, "eventReceivers");
    return receivers != nullptr;
}

// Association list: elements are objects with "id" or bare ids; each id kept once.
bool decodeAssociation(const json_t* list, std::vector<int>& ids, const char* reference)
{
    ids.clear();
    // Anything but an array counts as an empty association, such as the 0 that the template puts
    // in for a missing "eventReceivers".
    if (!json_is_array(list))
        return true;
    size_t index;
    json_t* element;
    json_array_foreach(list, index, element)
    {
        int id = 0;
        // Both spellings are accepted, since the encoders nest whole objects while a request may
        // send bare ids: [{"id":3}, 3, 5] gives 3 and 5.
        const json_t* value = json_is_object(element) ? json_object_get(element, "id") : element;
        if (!readInt(value, id)) {
            writeEventLog(3, kLogPrivate, 21042, "Error unpacking JSON-Integer!", reference);
            return false;
        }
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    return true;
}

bool holds(const std::vector<int>& ids, int id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void addId(std::vector<int>& ids, int id)
{
    if (!holds(ids, id))
        ids.push_back(id);
}

// Removes `id` and lowers every higher id by one.
void closeGap(std::vector<int>& ids, int id)
{
    // The id has to go before the others are lowered. With 4 removed from 2, 4, 5 the result is 2,
    // 4; in the other order the lowered 5 would be erased as well.
    std::erase(ids, id);
    for (int& other : ids)
        if (other > id)
            --other;
}

void rejectTrigger(int code, const char* key)
{
    writeEventLog(3, kLogReplyHeader, code, key, "writeEventTriggerID()");
}

// Result: true when the settings of their kind are acceptable.
bool validTrigger(const TriggerSettings& settings)
{
    // Only port, temperature and PoE kinds have limits to check. Other kinds pass with whatever
    // values they carry.
    switch (settings.kind) {
    case 0:
    case 1:
        if (settings.portNumber < 1 || settings.portNumber > deviceInfo.maxPortIndex) {
            rejectTrigger(21206, "KEY_PORTNUMBER_WRONG");
            return false;
        }
        if (settings.portEvent < 0) {
            rejectTrigger(21272, "KEY_TRIGGER_MISSING");
            return false;
        }
        return true;
    case 2: {
        // Both ends belong to the range, so -40 and 75 are accepted.
        auto inRange = [](int t) { return t >= -40 && t <= 75; };
        if (!inRange(settings.temperatureLower) || !inRange(settings.temperatureUpper)) {
            rejectTrigger(21273, "KEY_TRIGGER_TEMP_LIMIT");
            return false;
        }
        // The lower limit must be truly below the upper one: 20 and 21 pass, 20 and 20 do not.
        if (settings.temperatureLower >= settings.temperatureUpper) {
            rejectTrigger(21274, "KEY_TRIGGER_TEMP_LIMITS");
            return false;
        }
        return true;
    }
    case 15:
        // The levels are unsigned, so the upper bound is enough to refuse negative input as well.
        if (settings.poeLower > 60000 || settings.poeUpper > 60000) {
            rejectTrigger(21275, "KEY_TRIGGER_POE_LIMIT");
            return false;
        }
        if (settings.poeLower >= settings.poeUpper) {
            rejectTrigger(21276, "KEY_TRIGGER_POE_LIMITS");
            return false;
        }
        return true;
    default:
        return true;
    }
}

// The pointer leads into the vector and becomes invalid when a receiver is added or erased, so it
// must not be kept across such a step.
EventReceiver* findReceiver(ApplicationState& state, int id)
{
    auto& list = state.eventLists.receivers;
    auto it = std::find_if(list.begin(), list.end(), [id](const EventReceiver& r) { return r.id == id; });
    return it == list.end() ? nullptr : &*it;
}

bool ownedByProfinet(const ApplicationState& state, const std::vector<int>& receivers)
{
    // An id of 0 means that there is no PROFINET receiver. Without the first test, a list that
    // happens to contain 0 would count as owned.
    return state.eventLists.pnAlarmReceiverId != 0 && holds(receivers, state.eventLists.pnAlarmReceiverId);
}

// The array of a body: its member `name`, or the body itself.
json_t* listOf(json_t* value, const char* name)
{
    json_t* member = json_is_object(value) ? json_object_get(value, name) : nullptr;
    // A body without the member is returned as it is, null included; the callers then test for an
    // array.
    return member ? member : value;
}

json_t* buildTriggerTemplate()
{
    // All 21 keys start at 0. json_object_update_existing later copies only keys that are present
    // here, so the template fills gaps and also filters unknown keys.
    JsonPtr templ(json_object());
    if (!templ || json_object_set_new(templ.get(), "id", json_integer(0)) != 0)
        return nullptr;
    for (const TriggerKey& key : kTriggerKeys)
        if (json_object_set_new(templ.get(), key.key, json_integer(0)) != 0)
            return nullptr;
    if (json_object_set_new(templ.get(), "eventReceivers", json_integer(0)) != 0)
        return nullptr;
    return templ.release();
}

json_t* encodeTrigger(const EventTrigger& trigger, json_t* receivers)
{
    JsonPtr element(json_object());
    if (!element || json_object_set_new(element.get(), "id", json_integer(trigger.id)) != 0)
        return nullptr;
    for (const TriggerKey& key : kTriggerKeys) {
        // Both members are widened to the 64-bit JSON type, so a large unsigned level stays
        // positive in the output.
        json_int_t v = key.field ? json_int_t{trigger.settings.*key.field} : json_int_t{trigger.settings.*key.unsignedField};
        if (json_object_set_new(element.get(), key.key, json_integer(v)) != 0)
            return nullptr;
    }
    // json_object_set_new takes over the reference, so the finished element owns the receiver
    // list.
    if (json_object_set_new(element.get(), "eventReceivers", receivers) != 0)
        return nullptr;
    return element.release();
}

// --- Receivers --------------------------------------------------------------------------

enum class FieldType { Integer, Text, Boolean, List };

struct ReceiverKey {
    const char* key;
    FieldType type;
    // The number member also serves the Boolean fields, which are kept as 0 or 1. The List row has
    // neither pointer, because its array travels separately.
    int EventReceiver::*number;
    std::string EventReceiver::*text;
    size_t kept;  // characters of a text field
};

// The 15 keys of the stored form in their order.
constexpr std::array<ReceiverKey, 15> kReceiverKeys = {{
    {"id", FieldType::Integer, &EventReceiver::id, nullptr, 0},
    {"type", FieldType::Integer, &EventReceiver::kind, nullptr, 0},
    {"relaisNumber", FieldType::Integer, &EventReceiver::relayNumber, nullptr, 0},
    {"snmpIpAddress", FieldType::Text, nullptr, &EventReceiver::snmpIpAddress, 15},
    {"snmpPassword", FieldType::Text, nullptr, &EventReceiver::snmpPassword, 50},
    {"emailAccount", FieldType::Text, nullptr, &EventReceiver::emailAccount, 50},
    {"emailServerIpAddress", FieldType::Text, nullptr, &EventReceiver::emailServerIpAddress, 15},
    {"emailAuthNeeded", FieldType::Boolean, &EventReceiver::emailAuthNeeded, nullptr, 0},
    {"emailPassword", FieldType::Text, nullptr, &EventReceiver::emailPassword, 50},
    {"emailWithEncryption", FieldType::Boolean, &EventReceiver::emailWithEncryption, nullptr, 0},
    {"emailEncryptionPort", FieldType::Integer, &EventReceiver::emailEncryptionPort, nullptr, 0},
    {"emailEncryptionType", FieldType::Integer, &EventReceiver::emailEncryptionType, nullptr, 0},
    {"emailSenderAddress", FieldType::Text, nullptr, &EventReceiver::emailSenderAddress, 50},
    {"emailReceiverAddress", FieldType::Text, nullptr, &EventReceiver::emailReceiverAddress, 50},
    {"eventTriggers", FieldType::List, nullptr, nullptr, 0},
}};

bool isAddressKey(std::string_view key)
{
    return key == "emailSenderAddress" || key == "emailReceiverAddress";
}

// Texts end up in mail headers, the mailer's configuration and command arguments: a control
// character there would start a new header or line, so such a receiver is refused.
bool plainText(const char* text)
{
    // The bytes are read as unsigned: as signed values, the bytes of UTF-8 letters would be
    // negative, fall below 0x20 and be refused.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c)
        if (*c < 0x20 || *c == 0x7f)
            return false;
    return true;
}

// Strict: exactly the keys of the form with their types. The two address keys are part of the
// form only when `withAddresses`.
bool unpackReceiver(const json_t* element, bool withAddresses, EventReceiver& receiver, json_t*& triggers)
{
    if (!json_is_object(element))
        return false;
    // The form has 15 keys with the two addresses and 13 without them. The right count plus
    // finding each expected key proves that there is no foreign key.
    size_t expected = withAddresses ? kReceiverKeys.size() : kReceiverKeys.size() - 2;
    if (json_object_size(element) != expected)
        return false;
    for (const ReceiverKey& key : kReceiverKeys) {
        if (!withAddresses && isAddressKey(key.key))
            continue;
        const json_t* value = json_object_get(element, key.key);
        switch (key.type) {
        case FieldType::Integer:
            if (!readInt(value, receiver.*key.number))
                return false;
            break;
        case FieldType::Boolean:
            if (!json_is_boolean(value))
                return false;
            receiver.*key.number = json_is_true(value) ? 1 : 0;
            break;
        case FieldType::Text:
            if (!json_is_string(value) || !plainText(json_string_value(value)))
                return false;
            // Longer texts are cut, not refused. For the IP addresses the limit of 15 just fits
            // the longest dotted form, 255.255.255.255.
            receiver.*key.text = std::string(json_string_value(value)).substr(0, key.kept);
            break;
        case FieldType::List:
            // The key only has to be present. Its type is left to decodeAssociation, which takes a
            // value that is no array as an empty list.
            if (!value)
                return false;
            triggers = const_cast<json_t*>(value);
            break;
        }
    }
    return true;
}

json_t* encodeReceiver(const EventReceiver& receiver, json_t* triggers)
{
    JsonPtr element(json_object());
    if (!element)
        return nullptr;
    for (const ReceiverKey& key : kReceiverKeys) {
        json_t* value = nullptr;
        switch (key.type) {
        case FieldType::Integer:
            value = json_integer(receiver.*key.number);
            break;
        case FieldType::Boolean:
            value = json_boolean(receiver.*key.number != 0);
            break;
        case FieldType::Text:
            value = json_string((receiver.*key.text).c_str());
            break;
        case FieldType::List:
            value = triggers;
            break;
        }
        // This one check also covers a value that could not be created, since json_object_set_new
        // fails when given null.
        if (json_object_set_new(element.get(), key.key, value) != 0)
            return nullptr;
    }
    return element.release();
}

void alignTriggersWithReceiver(ApplicationState& state, const EventReceiver& receiver)
{
    // The receiver's list decides. If receiver 2 lists triggers 1 and 3, those two gain the id 2
    // and a trigger 2 loses it.
    for (EventTrigger& trigger : state.eventLists.triggers) {
        if (holds(receiver.triggers, trigger.id))
            addId(trigger.receivers, receiver.id);
        else
            std::erase(trigger.receivers, receiver.id);
    }
}

// Found id overwritten, else appended with the next id (written back).
EventReceiver& storeReceiver(ApplicationState& state, EventReceiver&& receiver)
{
    if (EventReceiver* existing = findReceiver(state, receiver.id)) {
        *existing = std::move(receiver);
        return *existing;
    }
    auto& list = state.eventLists.receivers;
    // An unknown id from a request is not kept: with three receivers, an element with id 40 is
    // stored as 4. This relies on the list being in id order, so that the last one is the highest.
    receiver.id = list.empty() ? 1 : list.back().id + 1;
    list.push_back(std::move(receiver));
    return list.back();
}

// --- Loading and storing ------------------------------------------------------------------

int loadSide(ApplicationState& state, JsonDocument& document, int row, int (*decode)(ApplicationState&, json_t*))
{
    // The document doubles as the sign that this side is loaded, so repeated calls cost nothing
    // and do not overwrite changes in memory.
    if (document)
        return 0;
    document.reset(loadConfigurationFromJsonFile(kFolderConfig, row));
    if (!document)
        return -1;
    // The document is already in place when the decode runs, because decodeEventTriggerConfig
    // compares its value with it to recognise data from the file. After a failure it is dropped,
    // so that a later call tries again.
    if (decode(state, document.get()) != 0) {
        document.reset();
        return -1;
    }
    return 0;
}

int loadTriggers(ApplicationState& state)
{
    return loadSide(state, state.eventLists.triggerDocument, kEventTriggerRow, decodeEventTriggerConfig);
}

int loadReceivers(ApplicationState& state)
{
    return loadSide(state, state.eventLists.receiverDocument, kEventReceiverRow, decodeEventReceiverConfig);
}

int storeSide(ApplicationState& state, json_t* (*encode)(ApplicationState&, int), int row)
{
    JsonPtr value(encode(state, 0));
    if (!value)
        return -1;
    // The save only borrows the value; JsonPtr releases it on return.
    return saveConfigurationToJsonFile(state, value.get(), row, kFolderConfig);
}

// The ids of a remove command, largest first; ids of 0 or less and from 65535 on are never
// taken. Every element is checked before anything is removed. Result: false on a bad body.
bool idsDescending(json_t* value, const char* missingReference, std::vector<int>& ids)
{
    // The array itself, or a request document's "body".
    value = listOf(value, "body");
    if (!json_is_array(value)) {
        writeEventLog(3, kLogPrivate, 21036, "Error getting JSON-Element!", missingReference);
        return false;
    }
    // The order matters for receivers, whose ids close up on removal. With 2 and 4 requested, 4
    // goes first and 2 is still valid; the other way round, the old 4 would already be 3.
    std::set<int, std::greater<>> taken;
    size_t index;
    json_t* element;
    json_array_foreach(value, index, element)
    {
        // An element that is no integer reads as 0 and is skipped below, while a -1 refuses the
        // whole command.
        json_int_t id = json_integer_value(element);
        if (id == -1) {
            writeEventLog(3, kLogPrivate, 21039, "Error getting JSON-Integer-Value!", missingReference);
            return false;
        }
        if (id > 0 && id < kHighestId)
            taken.insert(static_cast<int>(id));
    }
    ids.assign(taken.begin(), taken.end());
    return true;
}

json_t* storedOrFailure(ApplicationState& state)
{
    // The empty object is the success reply, and a null pointer tells the caller that storing
    // failed.
    return storeEventLists(state) == 0 ? json_object() : nullptr;
}

} // namespace

// --- Slots ------------------------------------------------------------------------------

int startupEventTrigger(ApplicationState& state, int)
{
    return loadTriggers(state);
}

int startupEventReceiver(ApplicationState& state, int)
{
    // The result is not used, so the PROFINET receiver is created even when the stored list could
    // not be loaded.
    loadReceivers(state);
    if (state.server.hardwareType == kHardwareWithoutProfinet)
        return 0;
    // Decoding the stored list sets this id when it meets a receiver of kind 3, so 0 means that
    // the list had none.
    if (state.eventLists.pnAlarmReceiverId == 0)
        createProfinetAlarmReceiver(state);
    // The PROFINET daemon hands its triggers over again through the management segment.
    markProfinetTriggersForRemoval(state);
    return 0;
}

// Both sides are loaded before the decode: a load's own log entries would otherwise clear a
// validation key from the reply header.
int setEventTrigger(json_t* value, ApplicationState& state, int)
{
    loadReceivers(state);
    if (loadTriggers(state) != 0 || decodeEventTriggerConfig(state, value) != 0)
        return -1;
    // For a request, the decode has also changed the trigger lists of the receivers, so their file
    // is written here. When the value is the loaded document itself, there is nothing new to
    // store.
    if (value != state.eventLists.triggerDocument.get())
        return storeSide(state, encodeEventReceiverConfig, kEventReceiverRow) == 0 ? 0 : -1;
    return 0;
}

int setEventReceiver(json_t* value, ApplicationState& state, int)
{
    loadTriggers(state);
    if (loadReceivers(state) != 0 || decodeEventReceiverConfig(state, value) != 0)
        return -1;
    // The mirror of setEventTrigger: a request for receivers changes the receiver lists of the
    // triggers, so the trigger file is written.
    if (value != state.eventLists.receiverDocument.get())
        return storeSide(state, encodeEventTriggerConfig, kEventTriggerRow) == 0 ? 0 : -1;
    return 0;
}

int getEventTrigger(ApplicationState& state, int)
{
    return loadTriggers(state);
}

int getEventReceiver(ApplicationState& state, int)
{
    return loadReceivers(state);
}

int decodeEventTriggerConfig(ApplicationState& state, json_t* value)
{
    JsonPtr templ(buildTriggerTemplate());
    if (!templ) {
        writeEventLog(3, kLogPrivate, 21247, "Error setting JSON-Object!", "decodeEventTriggerConfig()");
        return -1;
    }
    json_t* list = listOf(value, "triggers");
    if (!json_is_array(list)) {
        writeEventLog(3, kLogPrivate, 21036, "Error getting JSON-Element!", "decodeEventTriggerConfig()");
        return -1;
    }
    bool fromFile = value == state.eventLists.triggerDocument.get();
    size_t index;
    json_t* element;
    json_array_foreach(list, index, element)
    {
        // Each element is merged into its own copy of the template, so values of one element
        // cannot carry over into the next.
        JsonPtr merged(json_deep_copy(templ.get()));
        if (!merged || !json_is_object(element) || json_object_update_existing(merged.get(), element) != 0) {
            writeEventLog(3, kLogPrivate, 21248, "Error updating JSON-Object!", "decodeEventTriggerConfig()");
            return -1;
        }
        int id = 0;
        TriggerSettings settings;
        json_t* receiverList = nullptr;
        // The full form is tried on the merged copy, the older forms on the element itself. The
        // form with the neighbour key comes first, since the shorter one would accept the same
        // element and lose that value.
        if (!unpackFullForm(merged.get(), id, settings, receiverList)
            && !unpackOlderForm(element, true, id, settings, receiverList)
            && !unpackOlderForm(element, false, id, settings, receiverList)) {
            writeEventLog(3, kLogPrivate, 21031, "Error unpacking JSON!", "decodeEventTriggerConfig()");
            return -1;
        }
        std::vector<int> receivers;
        if (!decodeAssociation(receiverList, receivers, "decodeReceiverAssociationConfig()"))
            return -1;
        if (!fromFile) {
            // An existing trigger is judged by its stored receivers, a new one by the list in the
            // request. Data from the file skips this check, otherwise stored PROFINET triggers
            // could not be loaded.
            const EventTrigger* existing = findEventTrigger(state, id);
            if (ownedByProfinet(state, existing ? existing->receivers : receivers)) {
                writeEventLog(3, kLogPrivate, 21259, "Alarm-Trigger is Profinet-Alarm and cannot be modified!",
                              "decodeEventTriggerConfig()");
                continue;
            }
        }
        // A refused element is skipped and the ones behind it are still read, so the decode can
        // return 0 although a trigger was turned down.
        if (writeEventTriggerID(state, id, settings, std::move(receivers)) != 0)
            continue;
        // writeEventTriggerID writes the id back, so this finds the trigger even when it was
        // appended under another id than the one sent.
        alignReceiversWithTrigger(state, *findEventTrigger(state, id));
    }
    return 0;
}

int decodeEventReceiverConfig(ApplicationState& state, json_t* value)
{
    json_t* list = listOf(value, "receivers");
    if (!json_is_array(list)) {
        writeEventLog(3, kLogPrivate, 21036, "Error getting JSON-Element!", "decodeEventReceiverConfig()");
        return -1;
    }
    size_t index;
    json_t* element;
    json_array_foreach(list, index, element)
    {
        EventReceiver receiver;
        json_t* triggerList = nullptr;
        // The second try starts with a fresh receiver, because the first may have filled some
        // fields before it failed.
        if (!unpackReceiver(element, true, receiver, triggerList)
            && !unpackReceiver(element, false, receiver = EventReceiver{}, triggerList)) {
            writeEventLog(3, kLogPrivate, 21031, "Error unpacking JSON!", "decodeEventReceiverConfig()");
            return -1;
        }
        // One PROFINET alarm receiver, the daemon's: a further one, or an element in its place,
        // is skipped, and the elements behind it are still read (a list sent back as got keeps
        // its changes).
        int profinet = state.eventLists.pnAlarmReceiverId;
        // The id is read again for each element. The first receiver of kind 3 is therefore stored
        // and sets it, and a second one in the same list is skipped.
        if (profinet != 0 && (receiver.kind == 3 || receiver.id == profinet))
            continue;
        if (!decodeAssociation(triggerList, receiver.triggers, "decodeTriggerAssociationConfig()"))
            return -1;
        // The receiver is moved from here, so only the returned reference may be used afterwards.
        // Its id can differ from the one in the body.
        const EventReceiver& stored = storeReceiver(state, std::move(receiver));
        if (stored.kind == 3)
            state.eventLists.pnAlarmReceiverId = stored.id;
        alignTriggersWithReceiver(state, stored);
    }
    return 0;
}

json_t* encodeEventTriggerConfig(ApplicationState& state, int)
{
    // Each trigger is written with its receivers as whole objects, so the other side has to be in
    // memory.
    loadReceivers(state);
    JsonPtr list(json_array());
    if (!list) {
        writeEventLog(3, kLogPrivate, 21034, "Error creating JSON-Array!", "encodeEventTriggerConfig()");
        return nullptr;
    }
    for (const EventTrigger& trigger : state.eventLists.triggers) {
        if (trigger.removalMark != 0)
            continue;
        JsonPtr receivers(json_array());
        if (!receivers) {
            writeEventLog(3, kLogPrivate, 21034, "Error creating JSON-Array!", "encodeReceiverAssociationConfig()");
            return nullptr;
        }
        for (int id : trigger.receivers) {
            const EventReceiver* receiver = findReceiver(state, id);
            if (!receiver) {
                // An id without a receiver is reported and left out, and the rest of the trigger
                // is still written.
                writeEventLog(3, kLogPrivate, 21119, "Error in Alarm-Trigger/Receiver-Association!",
                              "encodeReceiverAssociationConfig()");
                continue;
            }
            // The nested receiver gets an empty trigger list. This ends the nesting after one
            // level, as the two sides refer to each other.
            json_t* element = encodeReceiver(*receiver, json_array());
            if (!element) {
                writeEventLog(3, kLogPrivate, 21029, "Error packing data to JSON!", "encodeReceiverAssociationConfig()");
                return nullptr;
            }
            if (json_array_append_new(receivers.get(), element) != 0) {
                writeEventLog(3, kLogPrivate, 21035, "Error appending JSON-Array!",
                              "encodeReceiverAssociationConfig(): Error in json_array_append_new()");
                return nullptr;
            }
        }
        json_t* element = encodeTrigger(trigger, receivers.release());
        if (!element) {
            writeEventLog(3, kLogPrivate, 21029, "Error packing data to JSON!", "encodeEventTriggerConfig()");
            return nullptr;
        }
        if (json_array_append_new(list.get(), element) != 0) {
            writeEventLog(3, kLogPrivate, 21035, "Error appending JSON-Array!",
                          "encodeEventTriggerConfig(): Error in json_array_append_new()");
            return nullptr;
        }
    }
    // An empty list is returned as a bare array, a filled one under "triggers". listOf accepts
    // both when the document is read again.
    if (json_array_size(list.get()) == 0)
        return list.release();
    // The "o" format takes over the list's reference, hence the release.
    json_t* document = json_pack("{s:o}", "triggers", list.release());
    if (!document)
        writeEventLog(3, kLogPrivate, 21029, "Error packing data to JSON!", "encodeEventTriggerConfig()");
    return document;
}

json_t* encodeEventReceiverConfig(ApplicationState& state, int)
{
    loadTriggers(state);
    JsonPtr list(json_array());
    if (!list) {
        writeEventLog(3, kLogPrivate, 21034, "Error creating JSON-Array!", "encodeEventReceiverConfig()");
        return nullptr;
    }
    for (const EventReceiver& receiver : state.eventLists.receivers) {
        JsonPtr triggers(json_array());
        if (!triggers) {
            writeEventLog(3, kLogPrivate, 21034, "Error creating JSON-Array!",
                          "encodeTriggerAssociationConfig(): Error in json_array()");
            return nullptr;
        }
        for (int id : receiver.triggers) {
            const EventTrigger* trigger = findEventTrigger(state, id);
            // Triggers marked for removal are left out here as well, so both stored sides agree.
            if (!trigger || trigger->removalMark != 0)
                continue;
            json_t* element = encodeTrigger(*trigger, json_array());
            if (!element || json_array_append_new(triggers.get(), element) != 0) {
                writeEventLog(3, kLogPrivate, 21029, "Error packing data to JSON!", "encodeTriggerAssociationConfig()");
                return nullptr;
            }
        }
        json_t* element = encodeReceiver(receiver, triggers.release());
        if (!element || json_array_append_new(list.get(), element) != 0) {
            writeEventLog(3, kLogPrivate, 21029, "Error packing data to JSON!", "encodeEventReceiverConfig()");
            return nullptr;
        }
    }
    if (json_array_size(list.get()) == 0)
        return list.release();
    json_t* document = json_pack("{s:o}", "receivers", list.release());
    if (!document)
        writeEventLog(3, kLogPrivate, 21029, "Error packing data to JSON!", "encodeEventReceiverConfig()");
    return document;
}

int freeEventTrigger(ApplicationState& state)
{
    state.eventLists.triggerDocument.reset();
    // List and document go together: with the document kept, the next load would report success
    // for an empty list.
    state.eventLists.triggers.clear();
    return 0;
}

int freeEventReceiver(ApplicationState& state)
{
    state.eventLists.receiverDocument.reset();
    state.eventLists.receivers.clear();
    // A leftover id would make the next decode skip the stored PROFINET receiver, since it takes
    // further ones of kind 3 for duplicates.
    state.eventLists.pnAlarmReceiverId = 0;
    return 0;
}

// --- Commands ---------------------------------------------------------------------------

json_t* removeEventTrigger(json_t* value, ApplicationState& state)
{
    loadEventLists(state);
    std::vector<int> ids;
    if (!idsDescending(value, "removeEventTrigger()", ids))
        return nullptr;
    // The pointer can be held across the loop, because marking triggers does not change the
    // receiver list.
    const EventReceiver* profinet = findReceiver(state, state.eventLists.pnAlarmReceiverId);
    for (int id : ids) {
        if (profinet && state.eventLists.pnAlarmReceiverId != 0 && holds(profinet->triggers, id)) {
            writeEventLog(3, kLogPrivate, 21256, "Error removing Profinet Alarm-Trigger!", "removeEventTrigger()");
            continue;
        }
        // The record keeps its place and id for now, so no other id moves during the loop. A
        // trigger of the PROFINET receiver is refused above while the remaining ids are still
        // handled.
        if (EventTrigger* trigger = findEventTrigger(state, id))
            trigger->removalMark = 1;
    }
    return storedOrFailure(state);
}

json_t* removeEventReceiver(json_t* value, ApplicationState& state)
{
    loadEventLists(state);
    std::vector<int> ids;
    if (!idsDescending(value, "removeEventReceiver(): Error in json_array_get()", ids))
        return nullptr;
    // The ids come largest first, so an erase does not shift the ids still to be handled.
    for (int id : ids) {
        EventReceiver* receiver = findReceiver(state, id);
        if (!receiver)
            continue;
        // Receivers of kind 0 and 3 are fixed. They are logged and skipped, and the command still
        // succeeds for the others.
        if (receiver->kind == 0) {
            writeEventLog(3, kLogPrivate, 21258, "Error removing Relais Alarm-Receiver!", "removeEventReceiver()");
            continue;
        }
        if (receiver->kind == 3) {
            writeEventLog(3, kLogPrivate, 21257, "Error removing Profinet Alarm-Receiver!", "removeEventReceiver()");
            continue;
        }
        auto& list = state.eventLists.receivers;
        // The index comes from the rule that an id is its position plus one. After the erase,
        // receiver no longer points at the removed record and must not be used.
        list.erase(list.begin() + (id - 1));
        // Removing 2 from the receivers 1 to 4 turns 3 into 2 and 4 into 3. A trigger that listed
        // 2 and 4 then lists 3.
        for (EventReceiver& other : list)
            if (other.id > id)
                --other.id;
        for (EventTrigger& trigger : state.eventLists.triggers)
            closeGap(trigger.receivers, id);
        // The PROFINET receiver moves down with the others.
        if (state.eventLists.pnAlarmReceiverId > id)
            --state.eventLists.pnAlarmReceiverId;
    }
    return storedOrFailure(state);
}

// --- Shared operations --------------------------------------------------------------------

int writeEventTriggerID(ApplicationState& state, int& id, const TriggerSettings& settings, std::vector<int>&& receivers)
{
    EventTrigger* trigger = findEventTrigger(state, id);
    if (!trigger) {
        auto& list = state.eventLists.triggers;
        // The new id is written back through the reference, whatever the caller passed in. It
        // continues from the last trigger, marked ones included.
        id = list.empty() ? 1 : list.back().id + 1;
        list.push_back(EventTrigger{});
        trigger = &list.back();
        trigger->id = id;
        // The extremes start where the engine resets them, so the first "okay after reaching"
        // names a value that was seen.
        trigger->lowestSeen = 70;
        trigger->highestSeen = -40;
    }
    // Writing a trigger again takes back an earlier removal mark.
    trigger->removalMark = 0;
    trigger->settings.kind = settings.kind;
    if (!validTrigger(settings)) {
        // A new trigger is already in the list at this point. The mark keeps the refused record
        // out of the encoded lists, while the receivers are left untouched.
        trigger->removalMark = 1;
        return -1;
    }
    trigger->settings = settings;
    trigger->receivers = std::move(receivers);
    trigger->triggerState = 255;
    return 0;
}

void deleteEventTrigger(ApplicationState& state, int id)
{
    auto& list = state.eventLists.triggers;
    // The id is used as an index below, so it has to lie between 1 and the size of the list; other
    // ids change nothing.
    if (id < 1 || id > static_cast<int>(list.size()))
        return;
    list.erase(list.begin() + (id - 1));
    for (EventTrigger& other : list)
        if (other.id > id)
            --other.id;
    // The receivers must follow the new numbering, or their ids would point at the neighbour of
    // the trigger they meant. Nothing is stored here, which is left to the caller.
    for (EventReceiver& receiver : state.eventLists.receivers)
        closeGap(receiver.triggers, id);
}

void alignReceiversWithTrigger(ApplicationState& state, const EventTrigger& trigger)
{
    // The trigger's list decides, the reverse of alignTriggersWithReceiver. addId avoids
    // duplicates, so running it twice changes nothing further.
    for (EventReceiver& receiver : state.eventLists.receivers) {
        if (holds(trigger.receivers, receiver.id))
            addId(receiver.triggers, trigger.id);
        else
            std::erase(receiver.triggers, trigger.id);
    }
}

int createProfinetAlarmReceiver(ApplicationState& state)
{
    EventReceiver receiver;
    receiver.kind = 3;
    receiver.id = -1;  // no receiver has it: appended
    // The id is taken from the stored record, because storeReceiver replaces the -1 with the next
    // free one.
    state.eventLists.pnAlarmReceiverId = storeReceiver(state, std::move(receiver)).id;
    return state.eventLists.pnAlarmReceiverId;
}

int loadEventLists(ApplicationState& state)
{
    int triggers = loadTriggers(state);
    // Both sides are tried even when the first fails, so one unreadable file does not keep the
    // other from loading.
    int receivers = loadReceivers(state);
    return triggers == 0 && receivers == 0 ? 0 : -1;
}

int storeEventLists(ApplicationState& state)
{
    // Both files are written because each nests records of the other side. If the triggers cannot
    // be stored, the receiver file is not touched.
    if (storeSide(state, encodeEventTriggerConfig, kEventTriggerRow) != 0)
        return -1;
    return storeSide(state, encodeEventReceiverConfig, kEventReceiverRow);
}

EventTrigger* findEventTrigger(ApplicationState& state, int id)
{
    auto& list = state.eventLists.triggers;
    // The search also finds triggers marked for removal, so callers that must not see them test
    // removalMark themselves. The pointer holds only until the list changes.
    auto it = std::find_if(list.begin(), list.end(), [id](const EventTrigger& t) { return t.id == id; });
    return it == list.end() ? nullptr : &*it;
}
